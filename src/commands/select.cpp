#include "commands/select.hpp"

namespace commands {

void Select::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "List specified entities";
}

void Select::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", all_entities());
    parser.add_text_option("--where", "where", "Specify WHERE clause for SQL query; example \"active = True\"");
    parser.add_text_option("--order", "order", "Specify ORDER BY clause for SQL query");
    parser.add_int_option("--start", "start", "Starting row for query results");
    parser.add_int_option("--max", "max", "Maximum number of rows to return");
}

} // namespace commands
