#pragma once

#include "commands/base.hpp"

namespace commands {

/// `query`: Run an Intuit QuickBooks compatible SQL query. Defined like the others but kept out
/// of the command registry (commands/registry.cpp) on purpose: `query` is not a command word.
class Query : public RowCommand {
public:
    Query();
};

} // namespace commands
