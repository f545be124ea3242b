/*
 * Runs the sql argument through query_and_show, with the entity fixed to customer at construction
 * because no argument names one.
 */
#include "controllers/query.hpp"

namespace controllers {

Query::Query(Model& model_, VarmoConsoleView& view_) : BaseController(model_, view_) {
    qb_entity = "customer";
    qb_class_name = get_qb_class_name(qb_entity);
    qb_essential_fields = get_qb_essential_fields(qb_entity);
}

int Query::process() {
    connect();
    return query_and_show(view.args.text("sql"));
}

} // namespace controllers
