#include "controllers/edit.hpp"

#include "wexlib/text_util.hpp"

namespace controllers {
namespace {

constexpr const char* MSG_OTHER_ID = "The JSON names Id %s, but the command edits id %s";
constexpr const char* MSG_CHANGE = "%s: %s \u2192 %s";
constexpr const char* MSG_NO_CHANGE = "No member changes";
constexpr const char* ABSENT = "(none)";

} // namespace

qbo::Json Edit::merge(qbo::Json stored, const qbo::Json& changes) {
    // ordered_json keeps a replaced member in its place and appends a new one.
    for (const auto& [name, value] : changes.items())
        stored[name] = value;
    return stored;
}

std::vector<std::string> Edit::changed_members(const qbo::Json& stored, const qbo::Json& changes) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : changes.items()) {
        const auto before = stored.is_object() ? stored.find(name) : stored.end();
        const bool had = stored.is_object() && before != stored.end();
        if (had && *before == value) continue;
        lines.push_back(wexlib::fill(
            MSG_CHANGE, {name, had ? to_compact_json(*before) : std::string(ABSENT), to_compact_json(value)}));
    }
    if (lines.empty()) lines.emplace_back(MSG_NO_CHANGE);
    return lines;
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
        for (const std::string& line : changed_members(stored.data(), changes))
            view.show(line);
        show_request(model.qb_client->save_request(merged));
        return model.EXIT_SUCCESS;
    }
    qbo::Record saved = model.qb_client->save(merged);
    if (show_saved_line(saved.data())) return model.EXIT_SUCCESS;
    view.show(qb_class_name + " edited with id " + id_of(saved));
    return model.EXIT_SUCCESS;
}

} // namespace controllers
