#pragma once
// The console view: the program's only channel to the user (results on stdout or the
// clipboard, failures on stderr, the log file), and the top-level command line.

#include "cli/parser.hpp"
#include "wexlib/progress.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class ReplacementFile;
}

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
    /// Sends the results to standard output through the same object, its bytes unchanged
    /// (a workbook is written whole first); false, with the system's reason in detail, when
    /// standard output cannot be taken.
    bool open_standard_output(std::string& detail);
    /// The temporary file of the open output (for a writer that writes the file itself);
    /// empty when none is open.
    std::string output_temp_path();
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
    /// With install_chosen, the command the words name is built alone when they name one
    /// plainly, and all of them (install_commands) only when that parse would print anything
    /// (help, the version, a usage error and its did-you-mean line), so that every text is
    /// what the whole parser writes.
    Args& get_args(const std::vector<std::string>& words, const CommandInstaller& install_commands,
                   const ChosenInstaller& install_chosen = {});

    /// Builds the top-level parser as get_args does and describes it, without parsing.
    CommandSpec describe(const CommandInstaller& install_commands);

    /// True when the top-level option --trace was given.
    bool trace_requested() const { return trace_requested_; }
    /// True when the top-level option --safe-csv was given.
    bool safe_csv_requested() const { return safe_csv_requested_; }
    /// True when a reason beyond a message's fixed lines is shown: standard error is a terminal,
    /// or -v was given. Pipes and files keep the fixed lines alone.
    bool shows_reasons() const;
    /// The seconds of the top-level option --timeout; 0 when it was not given.
    long timeout_seconds() const { return timeout_seconds_; }

    Args args;

private:
    void build_parser(const CommandInstaller& install_commands);
    // Fills args and the options kept out of them from the parse just made.
    Args& take_parsed();

    std::unique_ptr<ParserBuilder> builder_;
    std::unique_ptr<platform::ReplacementFile> output_;
    bool trace_requested_ = false;
    bool safe_csv_requested_ = false;
    long timeout_seconds_ = 0;
};
