#include "controllers/get.hpp"

namespace controllers {

int Get::process() {
    connect();
    // Without an id, the record of an entity the company has one of: its own, by realm id.
    const std::string id = view.args.get("id").is_null() ? model.qb_client->config().company_id : view.args.text("id");
    if (exporting()) {
        int code = 0;
        if (!start_export(qb_class_name, code)) return code;
        export_record(model.qb_client->get(qb_class_name, id));
        return finish_export();
    }
    qbo::Record record = model.qb_client->get(qb_class_name, id);
    OutputFormatter formatter(model.output_format());
    formatter.add_row(columns(record));
    view.show(formatter.render());
    return model.EXIT_SUCCESS;
}

} // namespace controllers
