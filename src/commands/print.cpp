#include "commands/print.hpp"

#include "qbo/entities.hpp"

namespace commands {

void Print::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Retrieve printable PDF for specified entity";
}

void Print::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", qbo::entity_keys([](const qbo::EntityInfo& e) { return e.prints; }));
    parser.add_positional("id", "Record id of the entity to process");
    parser.add_positional("filename", "Filename for OUTPUT pdf");
}

} // namespace commands
