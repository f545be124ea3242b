#include "commands/activate.hpp"

namespace commands {

void Activate::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Activate an entity after a previous inactivate";
}

void Activate::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", {"account", "customer", "employee", "vendor"});
    parser.add_positional("id", "Record id of the entity to process");
}

} // namespace commands
