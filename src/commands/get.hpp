#pragma once

#include "commands/base.hpp"

namespace commands {

/// `get`: Retrieve specified entity.
class Get : public BaseCommand {
public:
    Get() : BaseCommand("Get") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
