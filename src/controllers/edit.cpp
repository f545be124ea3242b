#include "controllers/edit.hpp"

namespace controllers {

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
    qbo::Record stored = model.qb_client->get(qb_class_name, view.args.text("id"));
    qbo::Record merged = model.qb_client->from_json(qb_class_name, merge(stored.data(), changes));
    qbo::Record saved = model.qb_client->save(merged);
    view.show(qb_class_name + " edited with id " + id_of(saved));
    return model.EXIT_SUCCESS;
}

} // namespace controllers
