/*
 * Defines get as a row over every entity key, plus the export options for a single record.
 */
#include "commands/get.hpp"

#include "qbo/entities.hpp"

namespace commands {

Get::Get() : RowCommand("Get", "Retrieve specified entity", {entity_argument(all_entities()), id_argument()}) {
    examples = {"varmo get invoice 130", "varmo --format json --fields all get customer 58"};
}

void Get::parser_postconfigure() {
    RowCommand::parser_postconfigure();
    // Must follow the row step, which adds both arguments named here.
    parser.optional_when("id", "entity", qbo::entity_keys([](const qbo::EntityInfo& e) { return e.one_per_company; }));
    add_export_options(parser, Results::record);
}

} // namespace commands
