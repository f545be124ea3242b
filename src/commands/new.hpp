#pragma once

#include "commands/base.hpp"

namespace commands {

/// `new`: Create a new entity; see also view --format=json for correct JSON.
class New : public RowCommand {
public:
    New();
};

} // namespace commands
