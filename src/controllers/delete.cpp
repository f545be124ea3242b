/*
 * Fetches the record by id before anything else, because both the removal and its dry-run preview
 * are built from the fetched record; a dry run therefore still reads from the service.
 */
#include "controllers/delete.hpp"

namespace controllers {

int Delete::process() {
    connect();
    const std::string id = view.args.text("id");
    qbo::Record record = model.qb_client->get(qb_class_name, id);
    if (dry_run()) {
        show_request(model.qb_client->remove_request(record));
        return model.EXIT_SUCCESS;
    }
    const qbo::Json result = model.qb_client->remove(record);
    if (show_saved_line(answer_record(result))) return model.EXIT_SUCCESS;
    view.show(qb_class_name + " " + member_text(result, qb_class_name, "status") + " with id " + id);
    return model.EXIT_SUCCESS;
}

} // namespace controllers
