#pragma once

#include "commands/base.hpp"

namespace commands {

/// `get`: Retrieve specified entity.
class Get : public RowCommand {
public:
    Get();
};

} // namespace commands
