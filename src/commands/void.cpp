#include "commands/void.hpp"

namespace commands {

void Void::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Void an entity; see also delete and inactivate";
}

void Void::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("entity", "", {"bill", "creditmemo", "estimate", "invoice", "journalentry", "payment", "purchaseorder", "refundreceipt", "salesreceipt", "vendorcredit"});
    parser.add_positional("id", "Record id of the entity to process");
}

} // namespace commands
