// The command registry: the commands, in the order the command line offers them.

#include "commands/activate.hpp"
#include "commands/company.hpp"
#include "commands/completion.hpp"
#include "commands/delete.hpp"
#include "commands/edit.hpp"
#include "commands/get.hpp"
#include "commands/inactivate.hpp"
#include "commands/new.hpp"
#include "commands/print.hpp"
#include "commands/quickstart.hpp"
#include "commands/report.hpp"
#include "commands/select.hpp"
#include "commands/void.hpp"

namespace commands {

void install_all(ParserNode group) {
    // Handlers are bound to their command objects, which therefore live until the process ends.
    static std::vector<std::unique_ptr<BaseCommand>> registry;
    registry.clear();
    registry.push_back(std::make_unique<Activate>());
    registry.push_back(std::make_unique<Company>());
    registry.push_back(std::make_unique<Completion>());
    registry.push_back(std::make_unique<Delete>());
    registry.push_back(std::make_unique<Edit>());
    registry.push_back(std::make_unique<Get>());
    registry.push_back(std::make_unique<Inactivate>());
    registry.push_back(std::make_unique<New>());
    registry.push_back(std::make_unique<Print>());
    registry.push_back(std::make_unique<QuickStart>());
    registry.push_back(std::make_unique<Report>());
    registry.push_back(std::make_unique<Select>());
    registry.push_back(std::make_unique<Void>());
    for (auto& command : registry)
        command->construct(group);
}

} // namespace commands
