#pragma once

#include "commands/base.hpp"

namespace commands {

/// `get`: Retrieve specified entity.
class Get : public RowCommand {
public:
    Get();
    /// The row's arguments (the id may be left out for an entity the company has one of),
    /// then the export options.
    void parser_postconfigure() override;
};

} // namespace commands
