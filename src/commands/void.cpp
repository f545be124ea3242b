#include "commands/void.hpp"

#include "qbo/entities.hpp"

namespace commands {

void Void::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Void an entity; see also delete and inactivate";
}

void Void::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "",
                          qbo::entity_keys([](const qbo::EntityInfo& e) { return e.voids != qbo::VoidStyle::None; }));
    parser.add_positional("id", "Record id of the entity to process");
}

} // namespace commands
