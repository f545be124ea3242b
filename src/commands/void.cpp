/*
 * Sets up the void command, whose entity choices are limited to the entities with a void style
 * other than None.
 */
#include "commands/void.hpp"

#include "qbo/entities.hpp"

namespace commands {

Void::Void()
    : RowCommand(
          "Void", "Void an entity; see also delete and inactivate",
          {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.voids != qbo::VoidStyle::None; })),
           id_argument()},
          {dry_run_flag()}) {
    examples = {"varmo void invoice 130", "varmo void payment 75"};
}

} // namespace commands
