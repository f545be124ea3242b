#pragma once

#include "commands/base.hpp"

namespace commands {

/// `print`: Retrieve printable PDF for specified entity.
class Print : public BaseCommand {
public:
    Print() : BaseCommand("Print") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
