#include "commands/delete.hpp"

#include "commands/twin.hpp"

#include "qbo/entities.hpp"

namespace commands {

Delete::Delete()
    : RowCommand("Delete", "Delete an entity; see also inactivate and void",
                 {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.deletes; })), id_argument()},
                 twin<controllers::Delete>, {dry_run_flag()}) {}

} // namespace commands
