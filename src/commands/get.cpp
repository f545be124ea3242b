#include "commands/get.hpp"

#include "commands/twin.hpp"
#include "controllers/get.hpp"

namespace commands {

Get::Get()
    : RowCommand("Get", "Retrieve specified entity", {entity_argument(all_entities()), id_argument()},
                 twin<controllers::Get>) {}

} // namespace commands
