#pragma once

#include "commands/base.hpp"

namespace commands {

/// `inactivate`: Inactivate an entity; see also activate, delete and void.
class Inactivate : public RowCommand {
public:
    Inactivate();
};

} // namespace commands
