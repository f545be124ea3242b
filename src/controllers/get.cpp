#include "controllers/get.hpp"

namespace controllers {

int Get::process() {
    connect();
    qbo::Record record = model.qb_client->get(qb_class_name, view.args.text("id"));
    OutputFormatter formatter(model.output_format());
    formatter.add_row(columns(record));
    view.show(formatter.render());
    return model.EXIT_SUCCESS;
}

} // namespace controllers
