/*
 * Shows or exports one record, rendering its row straight from the answer's text where possible
 * and building the record only when that yields nothing.
 */
#include "controllers/get.hpp"

#include "controllers/answer_rows.hpp"

namespace controllers {

int Get::process() {
    connect();
    // Without an id, the record of an entity the company has one of: its own, by realm id.
    const std::string id = view.args.get("id").is_null() ? model.qb_client->config().company_id : view.args.text("id");
    if (exporting()) {
        int code = 0;
        // A false return ends the command before the record is fetched, with the exit code
        // start_export left in code.
        if (!start_export(qb_class_name, code)) return code;
        export_record(model.qb_client->get(qb_class_name, id));
        return finish_export();
    }
    wexlib::http::Response answer = model.qb_client->get_answer(qb_class_name, id);
    if (auto text = record_row_text(answer.body, qb_class_name, model.output_format(), model.field_choice(),
                                    qb_essential_fields)) {
        view.show(*text);
        return model.EXIT_SUCCESS;
    }
    // The answer already received is read again here, as record_row_text gave no text for it.
    qbo::Record record = model.qb_client->get_record(qb_class_name, answer);
    OutputFormatter formatter(model.output_format());
    formatter.add_row(columns(record));
    view.show(formatter.render());
    return model.EXIT_SUCCESS;
}

} // namespace controllers
