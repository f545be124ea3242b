/*
 * Defines delete as a row: its entity choices are the table entries marked deletes, followed by an
 * id and --dry-run.
 */
#include "commands/delete.hpp"

#include "qbo/entities.hpp"

namespace commands {

Delete::Delete()
    : RowCommand("Delete", "Delete an entity; see also inactivate and void",
                 {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.deletes; })), id_argument()},
                 {dry_run_flag()}) {
    examples = {"varmo delete invoice 130", "varmo delete bill 146"};
}

} // namespace commands
