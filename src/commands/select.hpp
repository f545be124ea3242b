#pragma once

#include "commands/base.hpp"

namespace commands {

/// `select`: List specified entities.
class Select : public RowCommand {
public:
    Select();
    /// The row's positional argument, then --where, --order, --start and --max, then the
    /// export options.
    void parser_postconfigure() override;
};

} // namespace commands
