#pragma once

#include "commands/base.hpp"

namespace commands {

/// `select`: List specified entities.
class Select : public BaseCommand {
public:
    Select() : BaseCommand("Select") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
