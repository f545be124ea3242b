#include "commands/new.hpp"

#include "commands/twin.hpp"
#include "controllers/new.hpp"

namespace commands {

New::New()
    : RowCommand("New", "Create a new entity; see also view --format=json for correct JSON",
                 {entity_argument(all_entities()), json_argument()}, twin<controllers::New>, {dry_run_flag()}) {}

} // namespace commands
