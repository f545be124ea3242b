#include "commands/print.hpp"

#include "commands/twin.hpp"

#include "qbo/entities.hpp"

namespace commands {

Print::Print()
    : RowCommand("Print", "Retrieve printable PDF for specified entity",
                 {entity_argument(qbo::entity_keys([](const qbo::EntityInfo& e) { return e.prints; })),
                  id_argument(),
                  {"filename", "Filename for OUTPUT pdf", {}}},
                 twin<controllers::Print>) {}

} // namespace commands
