#pragma once
// The command framework: each command adds its sub-parser and arguments to the command group
// and places its handler, which runs the twin controller of the same class name.

#include "views.hpp"

#include <memory>
#include <string>
#include <vector>

class Model;

namespace controllers {
class BaseController;
}

namespace commands {

class BaseCommand {
public:
    explicit BaseCommand(std::string class_name) : class_name(std::move(class_name)) {}
    virtual ~BaseCommand() = default;

    /// Adds the command to the group: parser_preconfigure, parser_create, parser_postconfigure.
    void construct(ParserNode parent);

    /// Sets the names (from the class name), no aliases and an empty help text.
    virtual void parser_preconfigure();
    /// Adds the sub-parser named command_name with its help to the parent group.
    virtual void parser_create();
    /// Places the handler (this command's execute) and `which`; commands then add arguments.
    virtual void parser_postconfigure();
    /// The handler: runs the twin controller and returns its exit code.
    virtual int execute(Model& model, VarmoConsoleView& view);
    /// The controller of the same class name, or nullptr when the registry has none.
    std::unique_ptr<controllers::BaseController> get_twin_controller_object(Model& model, VarmoConsoleView& view);

    /// Every entity key of the entity table, in its order.
    static const std::vector<std::string>& all_entities();
    /// "QuickStart" gives "quick start": a space before each capital, lower case.
    static std::string make_display_name(const std::string& class_name);

    std::string class_name;
    std::string command_name;
    std::string display_name;
    std::vector<std::string> aliases;
    std::string help;
    ParserNode parent_parser;
    ParserNode parser;
};

/// Constructs every command of the registry, in order, into the command group. The command
/// objects live until the process ends.
void install_all(ParserNode group);

} // namespace commands
