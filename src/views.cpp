/*
 * Takes a command's words in and lets its results out. It builds and runs the CLI11 parser that
 * fills args, and routes result text to an open replacement file, else to the clipboard list, else
 * to standard output. Diagnostics go to standard error and to a log whose entries are held in
 * memory until start_logging is called, so the log file and level are to be set before that. The
 * view classes build on one another: logging, then the terminal, then parser and output routing.
 * Clipboard text is delivered only when copy_to_clipboard runs after the command.
 */
#include "views.hpp"

#include "cli/builder.hpp"

#include "output/formats.hpp"
#include "wexlib/file.hpp"
#include "wexlib/json/write.hpp"
#include "wexlib/text_util.hpp"

#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

// ---------------------------------------------------------------------------------------------
// Args

Args::Json Args::get(const std::string& name) const {
    // A name that was never filled in gives null, the same as a member holding null, so callers
    // test with is_null.
    auto it = members_.find(name);
    return it == members_.end() ? Json() : *it;
}

// Gives an empty string for a missing member and for a value of another type: a number or a
// boolean is not converted.
std::string Args::text(const std::string& name) const {
    auto it = members_.find(name);
    return it != members_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a boolean true; a counted option such as verbose is a number and has to be read
// through get.
bool Args::flag(const std::string& name) const {
    auto it = members_.find(name);
    return it != members_.end() && it->is_boolean() && it->get<bool>();
}

// Builds the line for the log, such as: format="json", func=<execute_add>. The separators of func
// and which depend on whether anything stands before them, so an empty args gives no leading
// comma.
std::string Args::render() const {
    std::string out;
    for (const auto& [name, value] : members_.items()) {
        if (!out.empty()) out += ", ";
        out += name + "=" + wexlib::to_line_json(value);
    }
    if (func) out += std::string(out.empty() ? "" : ", ") + "func=<" + func_name + ">";
    if (which) out += std::string(out.empty() ? "" : ", ") + "which=" + wexlib::to_line_json(*which);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The top-level parser

namespace {

// The closing block of the top-level help (and so of the manual page).
std::string files_and_environment() {
    // Taken from the constant itself, so that the help text follows when the limit changes.
    const std::string json_limit = wexlib::size_text(wexlib::RECORD_JSON_LIMIT);
    return "Files and environment:\n"
           "  varmo.json          the global configuration: current company, fields, format, log file, log level\n"
           "  <realmId>.json      one connected company and its tokens (readable by its owner only)\n"
           "  varmo-install.json  the installation settings: client credentials, hosts, port-token key\n"
           "  JSON of new, edit   a text, a file or - (standard input) of at most " +
           json_limit +
           "\n"
           "  VARMO_INSTALL       the installation settings file to read instead of varmo-install.json\n"
           "                      beside the program (or in its etc/ folder)\n"
           "  VARMO_ENV           exactly \"development\" selects the development settings; any other\n"
           "                      value, or none, the production settings\n"
           "  VARMOPATH           one more folder to search for the configuration files, after ., ./etc,\n"
           "                      the program's folder and its etc/ folder\n"
           "  VARMO_TRACE         1 traces each HTTP exchange on standard error, 2 with headers and bodies\n"
           "  VARMO_TIMEOUT       seconds a request may take, and may go without a byte, as --timeout\n"
           "                      (default 60 and 30; a large answer earns a second per 64 KiB received)\n"
           "  VARMO_MAX_ANSWER_MIB  the largest answer taken, in MiB (default 1024)\n";
}

constexpr const char* SAFE_CSV_HELP =
    "Write texts that look like formulas (=, +, @, -A, tab, CR first) with a leading ' "
    "(csv, rfc4180, tsv)";

} // namespace

// ---------------------------------------------------------------------------------------------
// BaseView

BaseView::BaseView(std::string name, std::string version, std::string copyright)
    : name_(std::move(name)), version_(std::move(version)), copyright_(std::move(copyright)) {
    // No file and level info to start with, so that messages logged before the configuration is
    // read are held rather than lost.
    set_logfile(std::nullopt);
    set_loglevel("info");
}

// Month, day and local time without a year, 14 characters, well inside the buffer.
std::string BaseView::log_time_now() {
    std::tm now = platform::local_tm(std::time(nullptr));
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%m/%d %H:%M:%S", &now);
    return buffer;
}

// The levels are not a ladder: each operation names the levels at which it writes.
void BaseView::debug(const std::string& message) {
    // The level is tested when the message arrives, not when it is written: a debug message sent
    // before the level becomes debug is dropped and does not appear later.
    if (loglevel_ == "debug") log("debug", message);
}

void BaseView::info(const std::string& message) {
    if (loglevel_ == "info" || loglevel_ == "warn" || loglevel_ == "debug") log("info", message);
}

void BaseView::warn(const std::string& message) {
    // Level info does not include warnings, although level warn includes info messages.
    if (loglevel_ == "warn" || loglevel_ == "debug") log("warn", message);
}

// Takes no notice of the level; debug, info and warn have tested it. time is given only when a
// held entry is replayed, so that it keeps the moment it was made.
void BaseView::log(const std::string& type, const std::string& message, std::optional<std::string> time) {
    LogEntry entry {type, message, time ? *time : log_time_now()};
    if (!started_logging_) {
        log_entries_.push_back(std::move(entry));
        return;
    }
    append_to_file(entry);
}

void BaseView::append_to_file(const LogEntry& entry) {
    // Without a log file the path is empty, which counts as a failed write and leads to the one
    // warning below.
    const std::string path = logfile_.value_or("");
    std::string detail;
    const bool written =
        !path.empty() &&
        platform::append_file(path, entry.time + ' ' + entry.type + ' ' + entry.message + platform::text_line_end(),
                              detail) == platform::FileStatus::ok;
    if (!written && !log_warning_given_) {
        // One warning for the whole run; the command goes on without its log.
        log_warning_given_ = true;
        warn_console("Warning: cannot write log file '" + path + "'" +
                     (detail.empty() ? std::string() : ": " + detail));
    }
}

// The new level is set first, so this message is written only when the change is to debug.
void BaseView::set_loglevel(const std::string& level) {
    loglevel_ = level;
    debug("Set log level to " + level);
}

void BaseView::start_logging() {
    // Logged before the flag is set, so it joins the held entries and is written after them in its
    // proper order.
    debug("Started logging " + loglevel_ + " to " + logfile_.value_or("None"));
    // Must come before the replay: otherwise log would put each entry back into the held list
    // instead of the file.
    started_logging_ = true;
    std::vector<LogEntry> held;
    // Emptying the member through a swap leaves nothing to be written twice if logging is started
    // again.
    held.swap(log_entries_);
    // The entries go straight to log, so a level set since then does not filter them a second
    // time.
    for (const LogEntry& entry : held)
        log(entry.type, entry.message, entry.time);
}

// ---------------------------------------------------------------------------------------------
// Terminal streams

namespace {

// A stream buffer in front of a stream's own that escapes what passes through it.
class TerminalBuffer : public std::streambuf {
public:
    // The put area covers the whole buffer; overflow therefore runs only when it is full and has
    // to empty it before it can store another character.
    explicit TerminalBuffer(std::streambuf* target) : target_(target) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type ch) override {
        // pass(false) keeps a held-back byte inside the escaper, because a sequence may be split
        // across two buffers.
        if (!pass(false)) return traits_type::eof();
        // pass has just reset the put area, so there is room for this character.
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    // Escapes and hands over what is pending, then flushes the stream's own buffer; a failure of
    // either is reported as -1.
    int sync() override { return pass(true) && target_->pubsync() == 0 ? 0 : -1; }

private:
    // A flush lets out the byte the escaper holds back (a carriage return, a 0xC2): the text
    // written so far ends there.
    bool pass(bool flushing) {
        escaped_.clear();
        escaper_.escape(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())), escaped_);
        if (flushing) escaper_.finish(escaped_);
        // The buffer counts as empty whether or not the write below succeeds, so a failed write is
        // not tried again with the same text.
        setp(buffer_, buffer_ + sizeof buffer_);
        return target_->sputn(escaped_.data(), static_cast<std::streamsize>(escaped_.size())) ==
               static_cast<std::streamsize>(escaped_.size());
    }

    std::streambuf* target_;
    wexlib::TerminalEscaper escaper_;
    std::string escaped_;
    char buffer_[4096] = {};
};

} // namespace

// Wraps only the streams that are terminals, so output sent to a file or a pipe keeps its bytes
// unchanged. Repeated calls do not stack the wrappers: each static keeps the buffer made on the
// first call.
void escape_terminal_streams() {
    // Never destroyed: the streams are flushed at the very end of the process, after every
    // static object is gone.
    if (platform::stdout_is_terminal()) {
        static TerminalBuffer* out = new TerminalBuffer(std::cout.rdbuf());
        // Text written so far goes out through the stream's present buffer before the new one
        // takes its place.
        std::cout.flush();
        std::cout.rdbuf(out);
    }
    if (platform::stderr_is_terminal()) {
        static TerminalBuffer* err = new TerminalBuffer(std::cerr.rdbuf());
        std::cerr.flush();
        std::cerr.rdbuf(err);
    }
}

// ---------------------------------------------------------------------------------------------
// ConsoleView

ConsoleView::ConsoleView(std::string name, std::string version, std::string copyright)
    : BaseView(std::move(name), std::move(version), std::move(copyright)),
      status_line_(platform::stderr_is_terminal(), [](std::string_view text) {
          // The C++ stream may hold text of its own: it goes out first.
          std::cerr << std::flush;
          // This goes past std::cerr, and so past the escaping buffer that escape_terminal_streams
          // may have put there.
          platform::write_stderr(text);
      }) {}

void ConsoleView::show(const std::string& message) { std::cout << message << '\n' << std::flush; }

void ConsoleView::show_stderr(const std::string& message) {
    // The status line shares the terminal with these messages; it is erased first so that the
    // message does not run into it.
    status_line_.erase();
    std::cerr << message << '\n' << std::flush;
}

// Returns false as soon as the text is longer than max_bytes; 0 means no limit. The test follows
// the append, so a refused text may exceed the limit by up to one buffer.
bool ConsoleView::read_standard_input(std::string& text, std::size_t max_bytes) {
    text.clear();
    char buffer[65536];
    // The last read usually comes up short and fails, but gcount still tells what arrived: 70000
    // bytes are read as 65536, then 4464 from a failing read, and the next one gives 0 and ends
    // the loop.
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
        if (max_bytes && text.size() > max_bytes) return false;
    }
    return true;
}

bool ConsoleView::stdout_is_terminal() const { return platform::stdout_is_terminal(); }

bool VarmoConsoleView::shows_reasons() const {
    const Args::Json verbose = args.get("verbose");
    // A terminal is reason enough; when standard error is redirected, at least one -v is needed.
    return (verbose.is_number() && verbose.get<int>() > 0) || platform::stderr_is_terminal();
}

bool ConsoleView::write_stdout_bytes(const std::string& bytes) {
    // Text still held by the C++ stream goes out before the bytes that bypass it.
    std::cout << std::flush;
    return platform::write_stdout_bytes(bytes);
}

// Only reports, to standard error and to the log; it does not end the run, so the caller still has
// to return its exit code. Before start_logging the log part is merely held.
void ConsoleView::abort(const std::vector<std::string>& why) {
    show_stderr("Aborting because:");
    info("Aborting because:");
    for (const std::string& text : why) {
        show_stderr(text);
        info(text);
    }
}

// ---------------------------------------------------------------------------------------------
// VarmoConsoleView

VarmoConsoleView::VarmoConsoleView(std::string name, std::string version, std::string copyright)
    : ConsoleView(std::move(name), std::move(version), std::move(copyright)) {}

VarmoConsoleView::~VarmoConsoleView() = default;

// An open output file takes precedence over --clipboard, and --clipboard over standard output;
// write follows the same order but adds no newline.
void VarmoConsoleView::show(const std::string& message) {
    if (output_) {
        output_->write(message);
        output_->write("\n");
        return;
    }
    if (args.flag("clipboard")) {
        clipboard_contents_.push_back(message + "\n");
        return;
    }
    ConsoleView::show(message);
}

void VarmoConsoleView::write(const std::string& text) {
    if (output_) {
        output_->write(text);
        return;
    }
    if (args.flag("clipboard")) {
        clipboard_contents_.push_back(text);
        return;
    }
    std::cout << text << std::flush;
}

bool VarmoConsoleView::open_output(const std::string& path, std::string& detail) {
    auto file = std::make_unique<platform::ReplacementFile>();
    if (file->open(path, detail) != platform::FileStatus::ok) return false;
    // Taken over only once it is open, so a failed call leaves the current destination in place.
    output_ = std::move(file);
    return true;
}

bool VarmoConsoleView::open_standard_output(std::string& detail) {
    // Earlier text leaves the C++ stream first, so that it stays ahead of what the new output
    // writes.
    std::cout.flush();
    auto file = std::make_unique<platform::ReplacementFile>();
    if (file->open_standard_output(detail) != platform::FileStatus::ok) return false;
    output_ = std::move(file);
    return true;
}

std::string VarmoConsoleView::output_temp_path() { return output_ ? output_->temp_path() : std::string(); }

// Succeeds without doing anything when no output is open. The output is closed even when the
// commit fails, so later text goes to the clipboard list or standard output.
bool VarmoConsoleView::commit_output(std::string& detail) {
    if (!output_) return true;
    const bool ok = output_->commit(detail) == platform::FileStatus::ok;
    output_.reset();
    return ok;
}

// Lets go of the output without committing it; text shown afterwards takes the ordinary route
// again.
void VarmoConsoleView::discard_output() { output_.reset(); }

int VarmoConsoleView::report_usage_error(const std::string& message) {
    // Once a parser exists the error is shown for the deepest command; before that there is only
    // the program's name to put in front. Either way the result is exit code 2.
    if (builder_)
        cli::show_usage_error(*builder_->deepest(), message);
    else
        show_stderr(name() + ": error: " + message);
    return 2;
}

// Sends all collected pieces as one text. The caller decides when: run_command does so only after
// a command that returned 0, so the results of a failed one are not copied.
void VarmoConsoleView::copy_to_clipboard() {
    if (!args.flag("clipboard")) return;
    show_stderr("Saving results to clipboard");
    std::string text;
    for (const std::string& piece : clipboard_contents_)
        text += piece;
    std::string why;
    if (!platform::set_clipboard_text(text, why)) {
        // Nothing may be lost: the results go to standard output instead.
        show_stderr("Warning: could not use the clipboard (" + why + "); writing the results to standard output");
        std::cout << text << std::flush;
    }
}

void VarmoConsoleView::build_parser(const CommandInstaller& install_commands) {
    // Replaces an earlier builder together with the storage its options were bound to, so each
    // call starts from an unparsed state. Pointers to options of the earlier parser are no longer
    // valid.
    builder_ = std::make_unique<ParserBuilder>();
    CLI::App& root = builder_->root;
    root.name(name());
    root.description("Command line interface for QuickBooks Online");
    // CLI11 copies the footer and the help flag into a subcommand when it is added, so both are
    // set before any command is installed.
    root.footer(copyright());
    root.set_help_flag("-h,--help", "show this help message and exit");

    ParserNode top(&root, builder_.get());
    top.add_flag("--clipboard", "clipboard", "Send results to clipboard instead of standard out");
    top.add_text_option("--fields", "fields", "Which fields to list", names_of(FIELD_CHOICES));
    top.add_text_option("--config-dir", "config_dir", "Specify directory for configuration files");
    top.add_text_option("--format", "format", "Override output format", names_of(FORMATS));
    // --verbose is counted; a failure of a service then also shows what the service said.
    CLI::Option* verbose = root.add_flag("-v,--verbose", builder_->flag_storage.emplace_back(), "More verbose output");
    // This option is added to root directly and not through top, so its binding is registered
    // here. --trace, --safe-csv and --timeout get none and are read by take_parsed instead.
    builder_->bindings.push_back({&root, "verbose", verbose, ParserBuilder::Kind::counted});
    root.set_version_flag("--version", name() + " " + version() + " - " + copyright(),
                          "show program's version number and exit");
    // Not a member of args: the run's log line of the arguments stays as it was.
    builder_->trace = root.add_flag("--trace", builder_->flag_storage.emplace_back(),
                                    "Write one line per HTTP exchange to standard error (as VARMO_TRACE=1)");
    // Options in this set must be typed in full; an abbreviation is not accepted for them.
    builder_->exact_only.insert(builder_->trace);
    // Likewise matched only in full and not a member of args.
    builder_->exact_only.insert(root.add_flag("--safe-csv", builder_->flag_storage.emplace_back(), SAFE_CSV_HELP));

    top.set_hint("--config-dir", ValueHint::directory);
    top.set_examples(
        {"varmo quickstart", "varmo select invoice --where \"Balance > 0\"", "varmo --format json get customer 58"});
    builder_->timeout = root.add_option("--timeout", builder_->timeout_seconds,
                                        "Give up on a request after SECONDS, or SECONDS without a byte "
                                        "(as VARMO_TIMEOUT)")
                            ->type_name("SECONDS")
                            ->check(CLI::Validator(
                                [](const std::string& text) {
                                    // The whole text must be a number: "30s" stops from_chars
                                    // before the end, an empty text or "+5" is an error, and "-5"
                                    // parses but fails the range. An empty result tells CLI11 that
                                    // the value is accepted.
                                    long seconds = 0;
                                    const auto [end, error] =
                                        std::from_chars(text.data(), text.data() + text.size(), seconds);
                                    const bool whole = error == std::errc() && end == text.data() + text.size();
                                    return whole && seconds >= 1 && seconds <= 999999
                                               ? std::string()
                                               : "expected whole seconds from 1 to 999999, not " + text;
                                },
                                ""));
    builder_->exact_only.insert(builder_->timeout);

    // Runs after the global options exist, so an installer can already look at them, as the one in
    // get_args does through command_word.
    install_commands(top);

    ParserBuilder& b = *builder_;
    b.help_command = root.add_subcommand("help", "Show the help of a command, as COMMAND -h does");
    b.help_command->group("Commands");
    // Its words are command names, read before the parse (show_help_command).
    b.help_command->allow_extras();
    // Replaces the footer inherited from root with one that has examples.
    b.help_command->footer("Examples:\n  varmo help\n  varmo help company switch\n\n" + copyright());
    // Set last, so that no command's help inherits it.
    root.footer(b.root_examples + files_and_environment() + "\n" + copyright());
}

// Tries the cheap way first, a parser holding only the command that was asked for, and falls back
// to the full one when no command word is found, the installer declines it or the parse is
// declined. args is filled only after a parse that went through.
Args& VarmoConsoleView::get_args(const std::vector<std::string>& words, const CommandInstaller& install_commands,
                                 const ChosenInstaller& install_chosen) {
    // Building every command's parser is a quarter of a short run's instructions, and one runs.
    if (install_chosen) {
        bool built = false;
        // build_parser creates builder_ before it calls this installer, so dereferencing it inside
        // is valid.
        build_parser([&](ParserNode top) {
            std::size_t at = 0;
            // at receives the position of the command word, which may follow global options: in
            // "--format json get customer 58" it is 2, and the installer gets "get" with the words
            // "customer" and "58".
            const std::string word = cli::command_word(*builder_, words, at);
            if (!word.empty())
                built = install_chosen(
                    top, word, std::vector<std::string>(words.begin() + static_cast<long>(at) + 1, words.end()));
        });
        if (built) {
            try {
                // The last argument lets the parse throw cli::Declined. Other exceptions, such as
                // those that end the run after help, pass through to the caller.
                cli::parse(*builder_, name(), words, true);
                return take_parsed();
            } catch (const cli::Declined&) {
                // The whole parser below says what is wrong, as it always has.
            }
        }
    }
    // Discards the one-command parser, so nothing of its attempt remains in the builder.
    build_parser(install_commands);
    cli::show_help_command(*builder_, words);
    cli::parse(*builder_, name(), words);
    return take_parsed();
}

// Must follow a completed parse of the current builder_, since it reads the options' counts and
// bound values.
Args& VarmoConsoleView::take_parsed() {
    builder_->fill(args);
    trace_requested_ = builder_->trace->count() > 0;
    safe_csv_requested_ = builder_->root.get_option("--safe-csv")->count() > 0;
    // 0 means that the option was not given; the validator admits nothing below 1, so the two
    // cannot be confused.
    timeout_seconds_ = builder_->timeout->count() > 0 ? builder_->timeout_seconds : 0;
    return args;
}

// Builds the full parser but parses nothing, so args stays as it was; the builder from any earlier
// get_args is replaced.
CommandSpec VarmoConsoleView::describe(const CommandInstaller& install_commands) {
    build_parser(install_commands);
    return cli::describe(*builder_);
}
