/*
 * Sets up the activate command, taking an id and an entity key limited to entities whose activates
 * flag is set.
 */
#include "commands/activate.hpp"

#include "qbo/entities.hpp"

namespace commands {

Activate::Activate()
    : RowCommand(
          "Activate", "Activate an entity after a previous inactivate",
          {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.activates; })), id_argument()},
          {dry_run_flag()}) {
    examples = {"varmo activate customer 58", "varmo activate vendor 31"};
}

} // namespace commands
