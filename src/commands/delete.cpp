#include "commands/delete.hpp"

namespace commands {

void Delete::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Delete an entity; see also inactivate and void";
}

void Delete::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", {"bill", "creditmemo", "estimate", "invoice", "payment", "purchaseorder", "refundreceipt", "salesreceipt", "timeactivity", "transfer", "vendorcredit"});
    parser.add_positional("id", "Record id of the entity to process");
}

} // namespace commands
