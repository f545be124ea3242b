#pragma once

#include "commands/base.hpp"

namespace commands {

/// `void`: Void an entity; see also delete and inactivate.
class Void : public RowCommand {
public:
    Void();
};

} // namespace commands
