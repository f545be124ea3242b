/*
 * Defines print as a row: entities marked prints, an id and a file name for the PDF, with no
 * --dry-run flag.
 */
#include "commands/print.hpp"

#include "qbo/entities.hpp"

namespace commands {

Print::Print()
    : RowCommand("Print", "Retrieve printable PDF for specified entity",
                 {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.prints; })),
                  id_argument(),
                  {"filename", "Filename for OUTPUT pdf", {}}}) {
    examples = {"varmo print invoice 130 invoice-130.pdf", "varmo print estimate 41 estimate.pdf"};
    hints = {{"filename", ValueHint::file}};
}

} // namespace commands
