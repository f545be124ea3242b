#include "commands/select.hpp"

#include "commands/twin.hpp"

namespace commands {

Select::Select()
    : RowCommand("Select", "List specified entities", {entity_argument(all_entities())}, twin<controllers::Select>) {}

void Select::parser_postconfigure() {
    RowCommand::parser_postconfigure();
    parser.add_text_option("--where", "where", "Specify WHERE clause for SQL query; example \"active = True\"");
    parser.add_text_option("--order", "order", "Specify ORDER BY clause for SQL query");
    parser.add_int_option("--start", "start", "Starting row for query results");
    parser.add_int_option("--max", "max", "Maximum number of rows to return");
    add_export_options(parser, Results::records);
}

} // namespace commands
