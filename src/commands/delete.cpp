#include "commands/delete.hpp"

#include "qbo/entities.hpp"

namespace commands {

void Delete::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Delete an entity; see also inactivate and void";
}

void Delete::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", qbo::entity_keys([](const qbo::EntityInfo& e) { return e.deletes; }));
    parser.add_positional("id", "Record id of the entity to process");
}

} // namespace commands
