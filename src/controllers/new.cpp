#include "controllers/new.hpp"

#include "wexlib/text_util.hpp"

namespace controllers {
namespace {

constexpr const char* MSG_HAS_ID = "new creates a record; the JSON holds Id %s: remove it, or use 'varmo edit %s %s'";

} // namespace

int New::process() {
    // A dry run of new reads nothing, so it sends nothing at all: not even a due refresh.
    connect(!dry_run());
    qbo::Json object;
    int code = model.EXIT_SUCCESS;
    if (!read_json_object(object, code)) return code;
    // The service takes a create with an Id (and SyncToken) as an update of that record.
    if (object.contains("Id")) {
        const std::string id = id_text(object["Id"]);
        view.abort(wexlib::fill(MSG_HAS_ID, {id, qb_entity, id}));
        return model.EXIT_SYNTAX_ERROR;
    }
    qbo::Record record = model.qb_client->from_json(qb_class_name, object);
    if (dry_run()) {
        show_request(model.qb_client->save_request(record));
        return model.EXIT_SUCCESS;
    }
    qbo::Record saved = model.qb_client->save(record);
    if (show_saved_line(saved.data())) return model.EXIT_SUCCESS;
    view.show(qb_class_name + " created with id " + id_of(saved));
    return model.EXIT_SUCCESS;
}

} // namespace controllers
