#pragma once
// The command line's parser as the commands see it: the levels (ParserNode) through which each
// command adds its sub-parser and arguments, over CLI11 (cli/builder.hpp) with the option
// model of cli/options.hpp.

#include "cli/options.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
} // namespace CLI

class Model;
class VarmoConsoleView;

/// A command's handler: does the command's work and returns the run's exit code.
using CommandHandler = std::function<int(Model&, VarmoConsoleView&)>;

/// Thrown by get_args when parsing ends the process: help or version shown (code 0), or a
/// usage error reported on stderr (code 2).
struct ParseExit {
    int code;
};

class ParserBuilder;

/// One level of the command line (the top level, a command or a subcommand), through which
/// commands add their sub-parsers and arguments.
class ParserNode {
public:
    ParserNode() = default;
    ParserNode(CLI::App* app, ParserBuilder* builder) : app_(app), builder_(builder) {}

    /// Adds a sub-parser for a command word to this level's command group.
    ParserNode add_subparser(const std::string& name, const std::string& help, const std::string& description = "");
    /// Places the handler (named for the log) and optionally `which`, applied when this level is chosen.
    void set_defaults(CommandHandler func, const std::string& func_name, std::optional<std::string> which);
    /// A positional text argument; optional ones read as null when left out.
    void add_positional(const std::string& member, const std::string& help,
                        const std::vector<std::string>& choices = {}, bool required = true);
    /// An option taking a text ("--where"); absent reads as null. Like every option, it is
    /// matched only when spelled in full unless the first release had it (cli::may_abbreviate);
    /// exact_only makes that so for an option of the first release too.
    void add_text_option(const std::string& flag, const std::string& member, const std::string& help,
                         const std::vector<std::string>& choices = {}, bool exact_only = false);
    /// Shows line, instead of a did-you-mean line, when the positional `member` is given a value
    /// outside its choices (a short list that is better named whole).
    void set_refusal_line(const std::string& member, const std::string& line);
    /// Lets the positional `member` be left out when the positional `chooser` of this level
    /// takes one of values; otherwise it stays as required as it was added.
    void optional_when(const std::string& member, const std::string& chooser, std::vector<std::string> values);
    /// An option taking a whole number; absent reads as null.
    void add_int_option(const std::string& flag, const std::string& member, const std::string& help);
    /// A flag; false unless given. exact_only as for add_text_option.
    void add_flag(const std::string& flag, const std::string& member, const std::string& help, bool exact_only = false);
    /// An option taking a text that may be given again ("--param A=1 --param B=2"); reads as
    /// the list of texts in the order given, null when absent. exact_only as for add_text_option.
    void add_text_list_option(const std::string& flag, const std::string& member, const std::string& help,
                              bool exact_only = false);

    /// The sub-level reached by the command words of path (this level for an empty path); an
    /// empty node (app() nullptr) when a word names no sub-level.
    ParserNode find(const std::vector<std::string>& path) const;
    /// Ends this level's help with an "Examples:" block of these command lines.
    void set_examples(const std::vector<std::string>& lines);
    /// Tells completion how to offer values of a positional argument (by member) or an option
    /// (by its long flag, "--config-dir"): a hint and suggestions besides any choices.
    void set_hint(const std::string& argument, ValueHint hint, const std::vector<std::string>& suggestions = {});

    CLI::App* app() const { return app_; }

private:
    CLI::App* app_ = nullptr;
    ParserBuilder* builder_ = nullptr;
};

/// Puts the commands of the registry into the command group (called once by get_args).
using CommandInstaller = std::function<void(ParserNode group)>;
/// Puts only the command named word into the command group, given the words after it; false,
/// with nothing added, when word names no command or a later word names another one.
using ChosenInstaller =
    std::function<bool(ParserNode group, const std::string& word, const std::vector<std::string>& later)>;
