#pragma once

#include "commands/base.hpp"

namespace commands {

/// `void`: Void an entity; see also delete and inactivate.
class Void : public BaseCommand {
public:
    Void() : BaseCommand("Void") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
