/*
 * Defines edit as a row: entities marked writes, then an id, then the JSON, for which completion
 * offers file names.
 */
#include "commands/edit.hpp"

#include "qbo/entities.hpp"

namespace commands {

Edit::Edit()
    : RowCommand("Edit", "Edit/update an entity",
                 {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.writes; })), id_argument(),
                  json_argument()},
                 {dry_run_flag()}) {
    examples = {"varmo edit customer 58 '{\"Notes\": \"Net 30\"}'", "varmo edit invoice 130 changes.json"};
    hints = {{"json", ValueHint::file}};
}

} // namespace commands
