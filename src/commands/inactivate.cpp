/*
 * Defines inactivate as a row: the choices are the entities marked activates, so the activates
 * mark decides what can be inactivated.
 */
#include "commands/inactivate.hpp"

#include "qbo/entities.hpp"

namespace commands {

Inactivate::Inactivate()
    : RowCommand(
          "Inactivate", "Inactivate an entity; see also activate, delete and void",
          {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.activates; })), id_argument()},
          {dry_run_flag()}) {
    examples = {"varmo inactivate customer 58", "varmo inactivate account 41"};
}

} // namespace commands
