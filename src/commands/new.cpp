#include "commands/new.hpp"

namespace commands {

void New::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Create a new entity; see also view --format=json for correct JSON";
}

void New::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", all_entities());
    parser.add_positional("json", "JSON string in quotation marks or JSON filename");
}

} // namespace commands
