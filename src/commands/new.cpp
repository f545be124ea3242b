#include "commands/new.hpp"

#include "commands/twin.hpp"

#include "qbo/entities.hpp"

namespace commands {

New::New()
    : RowCommand(
          "New", "Create a new entity; see also view --format=json for correct JSON",
          {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.writes; })), json_argument()},
          twin<controllers::New>, {dry_run_flag(DryRunReads::none)}) {}

} // namespace commands
