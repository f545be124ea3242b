#pragma once

#include "commands/base.hpp"

namespace commands {

/// `delete`: Delete an entity; see also inactivate and void.
class Delete : public BaseCommand {
public:
    Delete() : BaseCommand("Delete") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
