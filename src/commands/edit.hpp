#pragma once

#include "commands/base.hpp"

namespace commands {

/// `edit`: Edit/update an entity.
class Edit : public BaseCommand {
public:
    Edit() : BaseCommand("Edit") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
};

} // namespace commands
