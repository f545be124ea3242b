#pragma once

#include "commands/base.hpp"

namespace commands {

/// `print`: Retrieve printable PDF for specified entity.
class Print : public RowCommand {
public:
    Print();
};

} // namespace commands
