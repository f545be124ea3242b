#pragma once

#include "commands/base.hpp"

namespace commands {

/// `activate`: Activate an entity after a previous inactivate.
class Activate : public BaseCommand {
public:
    Activate() : BaseCommand("Activate") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
