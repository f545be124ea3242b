#include "commands/inactivate.hpp"

#include "commands/twin.hpp"

#include "qbo/entities.hpp"

namespace commands {

Inactivate::Inactivate()
    : RowCommand(
          "Inactivate", "Inactivate an entity; see also activate, delete and void",
          {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.activates; })), id_argument()},
          twin<controllers::Inactivate>, {dry_run_flag()}) {}

} // namespace commands
