#pragma once

#include "commands/base.hpp"

namespace commands {

/// `inactivate`: Inactivate an entity; see also activate, delete and void.
class Inactivate : public BaseCommand {
public:
    Inactivate() : BaseCommand("Inactivate") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
