#pragma once
// The command framework: each command adds its sub-parser and arguments to the command group
// and places its handler, which runs the twin controller of the same class name, found in the
// controller registry (controllers/registry.cpp).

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
    /// A command of that class name; its handler runs the twin of that name (a command that
    /// runs none replaces execute).
    explicit BaseCommand(std::string class_name) : class_name(std::move(class_name)) {}
    virtual ~BaseCommand() = default;

    /// Adds the command to the group: parser_preconfigure, parser_create, parser_postconfigure,
    /// then its examples and hints.
    void construct(ParserNode parent);

    /// Sets the names (from the class name), no aliases and an empty help text.
    virtual void parser_preconfigure();
    /// Adds the sub-parser named command_name with its help to the parent group.
    virtual void parser_create();
    /// Places the handler (this command's execute) and `which`; commands then add arguments.
    virtual void parser_postconfigure();
    /// The handler: runs the twin controller and returns its exit code; without one, aborts
    /// with "The command '<name>' is not available yet" and returns 1.
    virtual int execute(Model& model, VarmoConsoleView& view);
    /// The twin controller, found by class_name in the controller registry: nullptr for a
    /// command that has none.
    std::unique_ptr<controllers::BaseController> get_twin_controller_object(Model& model, VarmoConsoleView& view);

    /// Which results a command exports: records (get), pages of records (select), a report, or
    /// a listing of the configuration's own (company list, company status).
    enum class Results { record, records, report, listing };
    /// Adds the options that move results out (--output, --bom; for records and listings
    /// --header, --no-header; for records --columns; for select --all; for report --param), all
    /// matched only when spelled in full.
    static void add_export_options(ParserNode& parser, Results results);
    /// Checks the export options given with the format in use: 0 when they go together, else
    /// the usage error's code after the message.
    static int check_export_options(Model& model, VarmoConsoleView& view);

    /// Every entity key of the entity table, in its order.
    static const std::vector<std::string>& all_entities();
    /// "QuickStart" gives "quick start": a space before each capital, lower case.
    static std::string make_display_name(const std::string& class_name);

    std::string class_name;
    std::string command_name;
    std::string display_name;
    std::vector<std::string> aliases;
    std::string help;
    /// The command lines of the "Examples:" block that ends its help (two or three real ones).
    std::vector<std::string> examples;
    /// How completion offers the values of an argument (by member) or an option (by its long
    /// flag) beyond its choices: file or folder names, companies, suggested words.
    struct Hint {
        std::string argument;
        ValueHint hint;
        std::vector<std::string> suggestions = {};
    };
    std::vector<Hint> hints;
    ParserNode parent_parser;
    ParserNode parser;
};

/// A positional argument: the member it fills, its help text, and its choices (none: any text).
struct Positional {
    std::string member;
    std::string help;
    std::vector<std::string> choices;
};

/// A flag matched only when spelled in full: the flag as typed, the member it sets, its help.
struct FullNameFlag {
    std::string flag;
    std::string member;
    std::string help;
};

/// A command that is one row: its help text, positional arguments and full-name flags, and
/// the base's handler (the twin controller). Commands with other options add them in their own
/// parser_postconfigure.
class RowCommand : public BaseCommand {
public:
    RowCommand(std::string class_name, std::string row_help, std::vector<Positional> positionals,
               std::vector<FullNameFlag> flags = {})
        : BaseCommand(std::move(class_name)), row_help_(std::move(row_help)), positionals_(std::move(positionals)),
          flags_(std::move(flags)) {}
    /// The base step, then the row's help text.
    void parser_preconfigure() override;
    /// The base step, then the row's positional arguments in order.
    void parser_postconfigure() override;

private:
    std::string row_help_;
    std::vector<Positional> positionals_;
    std::vector<FullNameFlag> flags_;
};

/// The `entity` argument with the given keys as its choices.
Positional entity_argument(std::vector<std::string> keys);
/// The `id` argument of the commands that work on one record.
Positional id_argument();
/// The `json` argument of new and edit.
Positional json_argument();
/// Whether a dry run of the command reads the record its write is built from.
enum class DryRunReads { none, record };
/// The --dry-run flag of the commands that write: show the request instead of sending it; its
/// help says what a dry run still sends.
FullNameFlag dry_run_flag(DryRunReads reads = DryRunReads::record);

/// Constructs every command of the registry, in order, into the command group. The command
/// objects live until the process ends.
void install_all(ParserNode group);
/// Constructs only the command whose word is word (a ChosenInstaller): false, with nothing
/// constructed, when none has that word or a later word names another command.
bool install_chosen(ParserNode group, const std::string& word, const std::vector<std::string>& later);

} // namespace commands
