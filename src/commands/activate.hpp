#pragma once

#include "commands/base.hpp"

namespace commands {

/// `activate`: Activate an entity after a previous inactivate.
class Activate : public RowCommand {
public:
    Activate();
};

} // namespace commands
