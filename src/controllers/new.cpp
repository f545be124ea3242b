#include "controllers/new.hpp"

namespace controllers {

int New::process() {
    connect();
    qbo::Json object;
    int code = model.EXIT_SUCCESS;
    if (!read_json_object(object, code)) return code;
    qbo::Record saved = model.qb_client->save(model.qb_client->from_json(qb_class_name, object));
    view.show(qb_class_name + " created with id " + id_of(saved));
    return model.EXIT_SUCCESS;
}

} // namespace controllers
