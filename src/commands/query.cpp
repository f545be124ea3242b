#include "commands/query.hpp"

#include "commands/twin.hpp"

namespace commands {

Query::Query()
    : RowCommand("Query", "Run an Intuit QuickBooks compatible SQL query",
                 {{"sql", "QuickBooks compatible SQL query", {}}}, twin<controllers::Query>) {}

} // namespace commands
