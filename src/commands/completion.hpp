#pragma once

#include "commands/base.hpp"

namespace commands {

/// `completion SHELL`: prints the completion script of bash, zsh, fish or powershell. Runs
/// before any configuration is read, like quickstart.
class Completion : public BaseCommand {
public:
    Completion() : BaseCommand("Completion") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
    /// Shows the script; always 0 (the parser has refused any other shell).
    int execute(Model& model, VarmoConsoleView& view) override;
};

} // namespace commands
