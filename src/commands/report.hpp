#pragma once

#include "commands/base.hpp"

#include <string>
#include <utility>
#include <vector>

namespace commands {

/// `report`: checks and normalises the report name and the period, then runs the controller.
class Report : public BaseCommand {
public:
    Report() : BaseCommand("Report") {}
    void parser_preconfigure() override;
    void parser_postconfigure() override;
    int execute(Model& model, VarmoConsoleView& view) override;

    /// The shorthands and the service's full report names, in the order the command offers them.
    static const std::vector<std::pair<std::string, std::string>>& report_shorthands();
};

} // namespace commands
