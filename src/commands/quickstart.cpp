#include "commands/quickstart.hpp"

#include "models.hpp"

namespace commands {

void QuickStart::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Initial program setup";
}

int QuickStart::execute(Model& /*model*/, VarmoConsoleView& view) {
    view.abort("The command 'quickstart' is not available yet");
    return 1;
}

} // namespace commands
