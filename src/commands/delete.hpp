#pragma once

#include "commands/base.hpp"

namespace commands {

/// `delete`: Delete an entity; see also inactivate and void.
class Delete : public RowCommand {
public:
    Delete();
};

} // namespace commands
