#include "commands/activate.hpp"

#include "qbo/entities.hpp"

namespace commands {

void Activate::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Activate an entity after a previous inactivate";
}

void Activate::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", qbo::entity_keys([](const qbo::EntityInfo& e) { return e.activates; }));
    parser.add_positional("id", "Record id of the entity to process");
}

} // namespace commands
