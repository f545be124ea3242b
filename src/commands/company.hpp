#pragma once

#include "commands/base.hpp"

namespace commands {

/// The help of --direct, on `company connect` and `quickstart`.
extern const char* const DIRECT_HELP;

/// `company`: the group of the five company subcommands; the group itself runs nothing.
class Company : public BaseCommand {
public:
    Company() : BaseCommand("Company") {}
    void parser_preconfigure() override;
    /// Adds the nested group and its subcommands; places no handler and no `which` of its own.
    void parser_postconfigure() override;

    int execute_connect(Model& model, VarmoConsoleView& view);
    int execute_disconnect(Model& model, VarmoConsoleView& view);
    int execute_refresh(Model& model, VarmoConsoleView& view);
    int execute_switch(Model& model, VarmoConsoleView& view);
    int execute_userinfo(Model& model, VarmoConsoleView& view);
    int execute_list(Model& model, VarmoConsoleView& view);
    int execute_status(Model& model, VarmoConsoleView& view);
    int execute_add(Model& model, VarmoConsoleView& view);
};

} // namespace commands
