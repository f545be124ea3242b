#include "commands/edit.hpp"

#include "commands/twin.hpp"
#include "controllers/edit.hpp"

namespace commands {

Edit::Edit()
    : RowCommand("Edit", "Edit/update an entity", {entity_argument(all_entities()), id_argument(), json_argument()},
                 twin<controllers::Edit>, {dry_run_flag()}) {}

} // namespace commands
