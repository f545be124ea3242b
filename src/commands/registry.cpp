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

#include "wexlib/text_util.hpp"

#include <algorithm>

namespace commands {

namespace {

// The order here is the order install_all adds the commands in. Commands are held by unique_ptr,
// so moving a pointer or growing the vector never changes the address a handler has captured.
std::vector<std::unique_ptr<BaseCommand>> make_all() {
    std::vector<std::unique_ptr<BaseCommand>> all;
    all.push_back(std::make_unique<Activate>());
    all.push_back(std::make_unique<Company>());
    all.push_back(std::make_unique<Completion>());
    all.push_back(std::make_unique<Delete>());
    all.push_back(std::make_unique<Edit>());
    all.push_back(std::make_unique<Get>());
    all.push_back(std::make_unique<Inactivate>());
    all.push_back(std::make_unique<New>());
    all.push_back(std::make_unique<Print>());
    all.push_back(std::make_unique<QuickStart>());
    all.push_back(std::make_unique<Report>());
    all.push_back(std::make_unique<Select>());
    all.push_back(std::make_unique<Void>());
    return all;
}

// Handlers are bound to their command objects, which therefore live until the process ends.
std::vector<std::unique_ptr<BaseCommand>>& kept() {
    // Created on first use, and shared by both install functions.
    static std::vector<std::unique_ptr<BaseCommand>> commands;
    return commands;
}

} // namespace

// The objects are stored before they are constructed into the group, so the addresses bound are
// those of the kept objects. The assignment destroys any commands kept earlier, along with the
// targets of their handlers.
void install_all(ParserNode group) {
    kept() = make_all();
    for (auto& command : kept())
        command->construct(group);
}

// With the word "get" and the later words "invoice" and "130", only Get is installed; with
// "company" among the later words the answer is false. Both false returns come before kept() is
// touched.
bool install_chosen(ParserNode group, const std::string& word, const std::vector<std::string>& later) {
    std::vector<std::unique_ptr<BaseCommand>> all = make_all();
    std::unique_ptr<BaseCommand> chosen;
    for (auto& command : all) {
        // Derived from class_name because command_name stays empty until construct runs. It must
        // use the same lower-casing as parser_preconfigure.
        const std::string name = wexlib::to_lower(command->class_name);
        // The whole parser may read a later word as another command.
        if (name != word && std::find(later.begin(), later.end(), name) != later.end()) return false;
        // The loop goes on after a match, since a command further down the list may still be named
        // by a later word.
        if (name == word) chosen = std::move(command);
    }
    if (!chosen) return false;
    // Commands not chosen are destroyed with the local vector when this returns; none of them has
    // bound a handler.
    kept().clear();
    kept().push_back(std::move(chosen));
    kept().back()->construct(group);
    return true;
}

} // namespace commands
