/*
 * Defines query as a row with one free-text argument, the SQL.
 */
#include "commands/query.hpp"

namespace commands {

Query::Query()
    : RowCommand("Query", "Run an Intuit QuickBooks compatible SQL query",
                 {{"sql", "QuickBooks compatible SQL query", {}}}) {}

} // namespace commands
