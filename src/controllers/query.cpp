#include "controllers/query.hpp"

namespace controllers {

Query::Query(Model& model_, VarmoConsoleView& view_) : BaseController(model_, view_) {
    qb_entity = "customer";
    qb_class_name = get_qb_class_name(qb_entity);
    qb_essential_fields = get_qb_essential_fields(qb_entity);
}

int Query::process() {
    connect();
    last_statement = view.args.text("sql");
    OutputFormatter formatter(model.global("format"));
    for (const qbo::Record& record : model.qb_client->query(qb_class_name, *last_statement))
        formatter.add_row(columns(record));
    view.show(formatter.render());
    return model.EXIT_SUCCESS;
}

} // namespace controllers
