#pragma once

#include "commands/base.hpp"

namespace commands {

/// `new`: Create a new entity; see also view --format=json for correct JSON.
class New : public BaseCommand {
public:
    New() : BaseCommand("New") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
