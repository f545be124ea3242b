#pragma once

#include "commands/base.hpp"

namespace commands {

/// `query`: Run an Intuit QuickBooks compatible SQL query.
class Query : public BaseCommand {
public:
    Query() : BaseCommand("Query") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
