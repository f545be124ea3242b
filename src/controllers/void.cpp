#include "controllers/void.hpp"

#include "wexlib/json/write.hpp"
#include "wexlib/text_util.hpp"

namespace controllers {
namespace {

constexpr const char* MSG_NOT_VOIDED = "The service did not void %s %s; it returned no record";

} // namespace

int Void::process() {
    connect();
    const std::string id = view.args.text("id");
    qbo::Record record = model.qb_client->get(qb_class_name, id);
    if (dry_run()) {
        show_request(model.qb_client->void_request(record));
        return model.EXIT_SUCCESS;
    }
    const qbo::Json result = model.qb_client->void_record(record);
    // The service may answer 200 with {"BatchItemResponse":[]} and change nothing (for the
    // entities it does not void): no record, so nothing was voided.
    auto voided = result.is_object() ? result.find(qb_class_name) : result.end();
    if (!result.is_object() || voided == result.end() || !voided->is_object()) {
        view.debug("Void answer: " + wexlib::to_line_json(result));
        throw qbo::ServiceFailure(wexlib::fill(MSG_NOT_VOIDED, {qb_class_name, id}), 200);
    }
    if (show_saved_line(answer_record(result))) return model.EXIT_SUCCESS;
    view.show(qb_class_name + " " + member_text(result, qb_class_name, "PrivateNote") + " with id " + id);
    return model.EXIT_SUCCESS;
}

} // namespace controllers
