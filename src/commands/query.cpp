#include "commands/query.hpp"

namespace commands {

void Query::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Run an Intuit QuickBooks compatible SQL query";
}

void Query::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("sql", "QuickBooks compatible SQL query");
}

} // namespace commands
