#pragma once

#include "commands/base.hpp"

namespace commands {

/// `quickstart`: the first-time setup; writes varmo.json here (or, with --home, in the per-user
/// home) and connects a company.
class QuickStart : public BaseCommand {
public:
    QuickStart() : BaseCommand("QuickStart") {}
    void parser_preconfigure() override;
    /// The base step, then --home.
    void parser_postconfigure() override;
    /// Runs before any configuration is read: refuses with 102 when anything named varmo.json
    /// exists in the current directory, else resets both records and runs the company connect,
    /// returning its code when it fails.
    int execute(Model& model, VarmoConsoleView& view) override;
};

} // namespace commands
