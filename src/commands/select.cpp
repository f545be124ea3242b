/*
 * Declares what the select command takes from the command line: the entity in the constructor, the
 * query and export options after the base class's own.
 */
#include "commands/select.hpp"

namespace commands {

// The entity argument is built from all_entities(), without the filtering that the void command
// applies.
Select::Select() : RowCommand("Select", "List specified entities", {entity_argument(all_entities())}) {
    examples = {"varmo select invoice --where \"Balance > 0\"", "varmo select customer --order DisplayName --max 100",
                "varmo --format csv select account"};
}

void Select::parser_postconfigure() {
    RowCommand::parser_postconfigure();
    parser.add_text_option("--where", "where", "Specify WHERE clause for SQL query; example \"active = True\"");
    parser.add_text_option("--order", "order", "Specify ORDER BY clause for SQL query");
    parser.add_int_option("--start", "start", "Starting row for query results");
    parser.add_int_option("--max", "max", "Maximum number of rows to return");
    add_export_options(parser, Results::records);
}

} // namespace commands
