#include "controllers/edit.hpp"

#include "wexlib/text_util.hpp"

namespace controllers {
namespace {

constexpr const char* MSG_OTHER_ID = "The JSON names Id %s, but the command edits id %s";

} // namespace

qbo::Json Edit::merge(qbo::Json stored, const qbo::Json& changes) {
    // ordered_json keeps a replaced member in its place and appends a new one.
    for (const auto& [name, value] : changes.items())
        stored[name] = value;
    return stored;
}

int Edit::process() {
    connect();
    // The changes are read and checked before anything is fetched.
    qbo::Json changes;
    int code = model.EXIT_SUCCESS;
    if (!read_json_object(changes, code)) return code;
    // The id on the command line names the record: a JSON naming another would overwrite that
    // one with this one's members.
    const std::string id = view.args.text("id");
    if (changes.contains("Id") && id_text(changes["Id"]) != id) {
        view.abort(wexlib::fill(MSG_OTHER_ID, {id_text(changes["Id"]), id}));
        return model.EXIT_SYNTAX_ERROR;
    }
    qbo::Record stored = model.qb_client->get(qb_class_name, id);
    qbo::Record merged = model.qb_client->from_json(qb_class_name, merge(stored.data(), changes));
    if (dry_run()) {
        show_request(model.qb_client->save_request(merged));
        return model.EXIT_SUCCESS;
    }
    qbo::Record saved = model.qb_client->save(merged);
    if (show_saved_line(saved.data())) return model.EXIT_SUCCESS;
    view.show(qb_class_name + " edited with id " + id_of(saved));
    return model.EXIT_SUCCESS;
}

} // namespace controllers
