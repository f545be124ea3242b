#include "commands/activate.hpp"

#include "commands/twin.hpp"

#include "qbo/entities.hpp"

namespace commands {

Activate::Activate()
    : RowCommand(
          "Activate", "Activate an entity after a previous inactivate",
          {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.activates; })), id_argument()},
          twin<controllers::Activate>, {dry_run_flag()}) {}

} // namespace commands
