#pragma once

#include "commands/base.hpp"

namespace commands {

/// `quickstart`: the first-time setup; writes varmo.json here (or, with --home, in the per-user
/// home) and connects a company.
class QuickStart : public BaseCommand {
public:
    QuickStart() : BaseCommand("QuickStart") {}
    void parser_preconfigure() override;
    /// The base step, then --home and --direct (each matched only in full).
    void parser_postconfigure() override;
    /// Runs before any configuration is read: refuses with 102 when anything named varmo.json
    /// exists in the current directory, else resets both records and runs the company connect,
    /// (through the connect service, or with --direct through the installation's own app),
    /// returning its code when it fails.
    int execute(Model& model, VarmoConsoleView& view) override;
};

} // namespace commands
