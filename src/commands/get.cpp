#include "commands/get.hpp"

namespace commands {

void Get::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Retrieve specified entity";
}

void Get::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", all_entities());
    parser.add_positional("id", "Record id of the entity to process");
}

} // namespace commands
