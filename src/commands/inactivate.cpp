#include "commands/inactivate.hpp"

#include "qbo/entities.hpp"

namespace commands {

void Inactivate::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Inactivate an entity; see also activate, delete and void";
}

void Inactivate::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", qbo::entity_keys([](const qbo::EntityInfo& e) { return e.activates; }));
    parser.add_positional("id", "Record id of the entity to process");
}

} // namespace commands
