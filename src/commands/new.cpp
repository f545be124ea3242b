/*
 * Defines new as a row: entity and JSON without an id, and a dry run whose help promises that
 * nothing at all is sent.
 */
#include "commands/new.hpp"

#include "qbo/entities.hpp"

namespace commands {

New::New()
    : RowCommand(
          "New", "Create a new entity; see also view --format=json for correct JSON",
          {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.writes; })), json_argument()},
          {dry_run_flag(DryRunReads::none)}) {
    examples = {"varmo new customer '{\"DisplayName\": \"Bright Ideas Ltd\"}'", "varmo new invoice invoice.json"};
    hints = {{"json", ValueHint::file}};
}

} // namespace commands
