#include "commands/edit.hpp"

namespace commands {

void Edit::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Edit/update an entity";
}

void Edit::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", all_entities());
    parser.add_positional("id", "Record id of the entity to process");
    parser.add_positional("json", "JSON string in quotation marks or JSON filename");
}

} // namespace commands
