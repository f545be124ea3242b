#pragma once

#include "commands/base.hpp"

namespace commands {

/// `edit`: Edit/update an entity.
class Edit : public RowCommand {
public:
    Edit();
};

} // namespace commands
