#include "commands/edit.hpp"

#include "commands/twin.hpp"

#include "qbo/entities.hpp"

namespace commands {

Edit::Edit()
    : RowCommand("Edit", "Edit/update an entity",
                 {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.writes; })), id_argument(),
                  json_argument()},
                 twin<controllers::Edit>, {dry_run_flag()}) {}

} // namespace commands
