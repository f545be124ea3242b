#pragma once
// The console view: the program's only channel to the user (results on stdout or the
// clipboard, failures on stderr, the log file), and the top-level command line.

#include "wexlib/progress.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

class Model;
class VarmoConsoleView;

namespace platform {
class ReplacementFile;
}

/// A command's handler: does the command's work and returns the run's exit code.
using CommandHandler = std::function<int(Model&, VarmoConsoleView&)>;

/// The parsed arguments: one member per top-level option and per argument of the chosen
/// command (absent members read as null), the handler `func` and the command name `which`.
class Args {
public:
    using Json = nlohmann::ordered_json;

    bool has(const std::string& name) const { return members_.contains(name); }
    /// The member's value; null when absent or not given.
    Json get(const std::string& name) const;
    /// The member's text; empty when absent, null or not a text.
    std::string text(const std::string& name) const;
    /// True when the member is a boolean true.
    bool flag(const std::string& name) const;
    void set(const std::string& name, Json value) { members_[name] = std::move(value); }
    /// Every member as name=value on one line, in the order the members were added.
    std::string render() const;

    CommandHandler func;
    std::string func_name;
    std::optional<std::string> which;

private:
    Json members_ = Json::object();
};

/// Thrown by get_args when parsing ends the process: help or version shown (code 0), or a
/// usage error reported on stderr (code 2).
struct ParseExit {
    int code;
};

class ParserBuilder;

/// What the completion offers for a value beyond its choices.
enum class ValueHint { none, directory, file, company };

/// The command line as completion and the manual see it: one level (the top level, a command
/// or a subcommand) with its options, positional arguments and sub-levels, in the order added.
struct CommandSpec {
    struct Option {
        std::vector<std::string> names; // "--format", "-v"
        bool takes_value = false;
        std::vector<std::string> choices;
        ValueHint hint = ValueHint::none;
        std::string help;
    };
    struct Positional {
        std::string name;
        std::vector<std::string> choices;     // the only values accepted
        std::vector<std::string> suggestions; // offered, but any text is accepted
        ValueHint hint = ValueHint::none;
        std::string help;
        bool many = false; // takes every remaining word
    };
    std::string name, help;
    std::vector<Option> options;
    std::vector<Positional> positionals;
    std::vector<CommandSpec> commands;
    /// The sub-level of that name, or nullptr.
    const CommandSpec* find(const std::string& word) const;
};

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
    /// An option taking a text ("--where"); absent reads as null. An exact_only option is
    /// matched only when spelled in full (no prefix of it is expanded).
    void add_text_option(const std::string& flag, const std::string& member, const std::string& help,
                         const std::vector<std::string>& choices = {}, bool exact_only = false);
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

/// Identity and the log.
class BaseView {
public:
    struct LogEntry {
        std::string type, message, time;
    };

    BaseView(std::string name = "", std::string version = "", std::string copyright = "");
    virtual ~BaseView() = default;

    void debug(const std::string& message);
    void info(const std::string& message);
    void warn(const std::string& message);
    /// Makes one entry: held until the log starts, then appended to the log file.
    void log(const std::string& type, const std::string& message, std::optional<std::string> time = std::nullopt);
    void set_logfile(std::optional<std::string> logfile) { logfile_ = std::move(logfile); }
    void set_loglevel(const std::string& level);
    /// Writes the held entries and appends every later entry directly.
    void start_logging();

    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }
    const std::string& copyright() const { return copyright_; }
    const std::vector<LogEntry>& log_entries() const { return log_entries_; }
    bool started_logging() const { return started_logging_; }
    const std::string& loglevel() const { return loglevel_; }

    /// The local time in the log's format "%m/%d %H:%M:%S".
    static std::string log_time_now();

protected:
    /// Writes one line on stderr (the log file warning); overridable by the console.
    virtual void warn_console(const std::string& line) = 0;

private:
    void append_to_file(const LogEntry& entry);

    std::string name_, version_, copyright_;
    std::vector<LogEntry> log_entries_;
    bool started_logging_ = false;
    std::optional<std::string> logfile_;
    std::string loglevel_ = "info";
    bool log_warning_given_ = false;
};

/// Makes what std::cout and std::cerr write to a terminal safe to show: control characters
/// arrive escaped (wexlib::TerminalEscaper), so that no text from outside can steer the
/// terminal; a stream into a file or a pipe keeps its bytes exactly. Called once at start,
/// after platform::attach_console_streams; the status line, written past the streams, keeps
/// its own control sequences.
void escape_terminal_streams();

/// Console output and the abort report.
class ConsoleView : public BaseView {
public:
    ConsoleView(std::string name = "", std::string version = "", std::string copyright = "");

    virtual void show(const std::string& message);
    /// Writes the message and a line end to standard error, erasing the status line first.
    void show_stderr(const std::string& message);
    /// The whole of standard input ("" when it is empty or cannot be read); false, having read
    /// a little more than max_bytes, when it holds more than that (0: no limit).
    bool read_standard_input(std::string& text, std::size_t max_bytes = 0);
    /// True when standard output is a terminal.
    bool stdout_is_terminal() const;
    /// Writes bytes (a PDF document) to standard output unchanged; false when the write fails.
    bool write_stdout_bytes(const std::string& bytes);
    /// The one line of progress on standard error, drawn only when that is a terminal.
    wexlib::StatusLine& status_line() { return status_line_; }
    /// Writes "Aborting because:" and each text to stderr, with an info entry for each line.
    void abort(const std::vector<std::string>& why);
    void abort(const std::string& why) { abort(std::vector<std::string> {why}); }

protected:
    void warn_console(const std::string& line) override { show_stderr(line); }
    std::vector<std::string> clipboard_contents_;

private:
    wexlib::StatusLine status_line_;
};

/// The program's view: command-line parsing and capture for the clipboard.
class VarmoConsoleView : public ConsoleView {
public:
    VarmoConsoleView(std::string name = "", std::string version = "", std::string copyright = "");
    ~VarmoConsoleView() override;

    /// Prints the message and a line end, or keeps it for the clipboard under --clipboard.
    void show(const std::string& message) override;
    /// Writes the text as it is (no line end added) where the results go: the output file
    /// when one is open, else the clipboard's collection under --clipboard, else stdout.
    void write(const std::string& text);
    /// Sends the results to a new file that replaces path once commit_output succeeds. False,
    /// with detail set to the system's reason, when the file cannot be made.
    bool open_output(const std::string& path, std::string& detail);
    /// The temporary file of the open output (for a writer that writes the file itself);
    /// empty when none is open.
    std::string output_temp_path() const;
    /// Replaces the output's path with everything written. False, with detail set, when the
    /// file could not be written whole; the old file then stays as it was.
    bool commit_output(std::string& detail);
    /// Drops the open output, leaving the old file as it was.
    void discard_output();
    /// Reports a usage error found after parsing (options that do not go together) as the
    /// parser reports its own: the chosen command's usage line and "PROG: error: MESSAGE" on
    /// stderr. Returns the usage error's exit code, 2.
    int report_usage_error(const std::string& message);
    /// Under --clipboard: "Saving results to clipboard" on stderr, then the collected text to
    /// the clipboard (or, when none can be written, a warning and the text on stdout).
    void copy_to_clipboard();
    /// Builds the top-level parser with the commands that install_commands adds, parses the
    /// words after the program name and keeps the result. Throws ParseExit when parsing ends
    /// the process (help, version, usage error).
    Args& get_args(const std::vector<std::string>& words, const CommandInstaller& install_commands);

    /// Builds the top-level parser as get_args does and describes it, without parsing.
    CommandSpec describe(const CommandInstaller& install_commands);

    /// True when the top-level option --trace was given.
    bool trace_requested() const { return trace_requested_; }
    /// The seconds of the top-level option --timeout; 0 when it was not given.
    long timeout_seconds() const { return timeout_seconds_; }

    Args args;

private:
    void build_parser(const CommandInstaller& install_commands);
    /// For `help [COMMAND...]` (after any top-level options): prints that command's help and
    /// throws ParseExit 0, or reports an unknown command word (ParseExit 2); else returns.
    void show_help_command(const std::vector<std::string>& words);

    std::unique_ptr<ParserBuilder> builder_;
    std::unique_ptr<platform::ReplacementFile> output_;
    bool trace_requested_ = false;
    long timeout_seconds_ = 0;
};
