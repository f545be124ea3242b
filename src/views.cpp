#include "views.hpp"

#include "formats.hpp"
#include "wexlib/file.hpp"
#include "wexlib/json_text.hpp"
#include "wexlib/text_util.hpp"

#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"

#include <CLI/CLI.hpp>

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
    auto it = members_.find(name);
    return it == members_.end() ? Json() : *it;
}

std::string Args::text(const std::string& name) const {
    auto it = members_.find(name);
    return it != members_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Args::flag(const std::string& name) const {
    auto it = members_.find(name);
    return it != members_.end() && it->is_boolean() && it->get<bool>();
}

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
// The parser: CLI11 with argparse's habits (defaults placed by the chosen level, members
// named after the options, unambiguous prefixes of long options).

class ParserBuilder {
public:
    enum class Kind { text, integer, flag, counted, text_list };
    struct Binding {
        CLI::App* owner;
        std::string member;
        CLI::Option* option;
        Kind kind;
    };
    struct Defaults {
        CLI::App* owner;
        CommandHandler func;
        std::string func_name;
        std::optional<std::string> which;
    };

    CLI::App root;
    std::vector<Binding> bindings;
    // Options added after the first release: matched only when spelled in full, so that the
    // prefixes users type keep the meaning they always had.
    std::set<const CLI::Option*> exact_only;
    CLI::Option* trace = nullptr;
    CLI::Option* timeout = nullptr;
    long timeout_seconds = 0;
    // The choices of each option or positional that has them, for the did-you-mean line.
    std::map<const CLI::Option*, std::vector<std::string>> choices;
    std::vector<Defaults> defaults;
    std::deque<std::string> text_storage;
    std::deque<std::int64_t> int_storage;
    std::deque<int> flag_storage;
    // What completion offers for each option and positional argument.
    struct Offer {
        std::vector<std::string> choices, suggestions;
        ValueHint hint = ValueHint::none;
    };
    std::map<const CLI::Option*, Offer> offers;
    CLI::App* help_command = nullptr;
    std::string root_examples;
    std::deque<std::vector<std::string>> list_storage;

    // A level counts as chosen when it is the top level or its words were parsed.
    static bool chosen(const CLI::App* app) { return app->get_parent() == nullptr || app->parsed(); }

    void fill(Args& args) const {
        for (const Binding& b : bindings) {
            if (!chosen(b.owner)) continue;
            const size_t count = b.option->count();
            switch (b.kind) {
            case Kind::text:
                args.set(b.member, count ? Args::Json(b.option->results().front()) : Args::Json());
                break;
            case Kind::integer:
                args.set(b.member, count ? Args::Json(b.option->as<std::int64_t>()) : Args::Json());
                break;
            case Kind::flag:
                args.set(b.member, count > 0);
                break;
            case Kind::counted:
                args.set(b.member, count ? Args::Json(count) : Args::Json());
                break;
            case Kind::text_list:
                args.set(b.member, count ? Args::Json(b.option->results()) : Args::Json());
                break;
            }
        }
        for (const Defaults& d : defaults) {
            if (!chosen(d.owner)) continue;
            if (d.func) {
                args.func = d.func;
                args.func_name = d.func_name;
            }
            if (d.which) args.which = d.which;
        }
    }

    // The deepest level the words reached, for the usage line of an error.
    const CLI::App* deepest() const {
        const CLI::App* app = &root;
        for (;;) {
            auto subs = app->get_subcommands();
            if (subs.empty()) return app;
            app = subs.front();
        }
    }
};

namespace {

// The closing block of the top-level help (and so of the manual page).
std::string files_and_environment() {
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

void show_usage_error(const CLI::App& app, const std::string& message, const std::string& hint = "") {
    std::string prog = app.get_name();
    for (const CLI::App* p = app.get_parent(); p; p = p->get_parent())
        prog.insert(0, p->get_name() + " ");
    auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    std::cerr << (formatter ? formatter->make_usage(&app, prog) : std::string()) << prog << ": error: " << message
              << std::endl;
    if (!hint.empty()) std::cerr << hint << std::endl;
}

[[noreturn]] void usage_error(const CLI::App& app, const std::string& message, const std::string& hint = "") {
    show_usage_error(app, message, hint);
    throw ParseExit {2};
}

// Edit distance of two words, letters compared without case.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "did you mean a, b or c?" with the candidates closest to word: at most three edits (fewer
// for a short word, so that "x" suggests nothing), the nearest distance only, three at most;
// "" when none is close.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
    const size_t limit = std::min<size_t>(3, std::max<size_t>(1, word.size() / 2));
    size_t best = limit + 1;
    std::vector<std::string> closest;
    for (const std::string& candidate : candidates) {
        const size_t distance = edit_distance(word, candidate);
        if (distance > limit || distance > best || candidate == word) continue;
        if (distance < best) closest.clear();
        best = distance;
        if (std::find(closest.begin(), closest.end(), candidate) == closest.end()) closest.push_back(candidate);
    }
    if (closest.empty()) return "";
    // A word that begins a candidate was most likely cut short: those candidates come first
    // and alone ("--form" means --format, not --bom).
    std::vector<std::string> extended;
    for (const std::string& candidate : closest)
        if (candidate.rfind(word, 0) == 0) extended.push_back(candidate);
    if (!extended.empty()) closest = std::move(extended);
    if (closest.size() > 3) closest.resize(3);
    std::string text = "did you mean ";
    for (size_t i = 0; i < closest.size(); ++i)
        text += (i == 0 ? "" : i + 1 == closest.size() ? " or " : ", ") + closest[i];
    return text + "?";
}

// The did-you-mean line for a parse error at level: a value outside its choices (an entity key,
// a report name), or the first word left over (a command word, an option). "" when none fits.
std::string suggestion(const ParserBuilder& builder, CLI::App& level, const CLI::ParseError& error) {
    if (dynamic_cast<const CLI::ValidationError*>(&error)) {
        for (const CLI::Option* option : level.get_options()) {
            auto it = builder.choices.find(option);
            if (it == builder.choices.end()) continue;
            const std::vector<std::string>& choices = it->second;
            for (const std::string& value : option->results())
                if (std::find(choices.begin(), choices.end(), value) == choices.end())
                    return did_you_mean(value, choices);
        }
        return "";
    }
    if (!dynamic_cast<const CLI::ExtrasError*>(&error)) return "";
    // A word left over before the command word stays with the top level.
    CLI::App* owner = &level;
    std::vector<std::string> left = level.remaining();
    for (; left.empty() && owner->get_parent(); left = owner->remaining())
        owner = owner->get_parent();
    if (left.empty()) return "";
    const std::string& word = left.front();
    std::vector<std::string> candidates;
    if (word.rfind("--", 0) == 0) {
        for (const CLI::App* app : {static_cast<const CLI::App*>(owner), &builder.root})
            for (const CLI::Option* opt : app->get_options())
                for (const std::string& lname : opt->get_lnames())
                    candidates.push_back("--" + lname);
        return did_you_mean(word.substr(0, word.find('=')), candidates);
    }
    if (!word.empty() && word[0] == '-') return "";
    for (const CLI::App* sub : owner->get_subcommands([](CLI::App*) { return true; }))
        candidates.push_back(sub->get_name());
    return did_you_mean(word, candidates);
}

// The long option of level that the word's name selects: an exact name, else the one option
// the name is a prefix of (options matched only in full never take part); nullptr when none.
// More than one fitting prefix is a usage error.
CLI::Option* long_option(const ParserBuilder& builder, CLI::App& level, const std::string& name) {
    std::vector<std::pair<std::string, CLI::Option*>> fits;
    for (CLI::Option* opt : level.get_options()) {
        const bool full_only = builder.exact_only.count(opt) > 0;
        for (const std::string& lname : opt->get_lnames()) {
            if (lname == name) return opt;
            if (!full_only && !name.empty() && lname.rfind(name, 0) == 0) fits.emplace_back(lname, opt);
        }
    }
    if (fits.size() > 1) {
        std::string names;
        for (const auto& fit : fits)
            names += (names.empty() ? "" : ", ") + ("--" + fit.first);
        usage_error(level, "ambiguous option: --" + name + " could match " + names);
    }
    return fits.empty() ? nullptr : fits.front().second;
}

// The top-level option that a word after the command word spells in full (a long name, or the
// short -v as often as given), for a word the command's own options do not take; nullptr when
// there is none.
const CLI::Option* top_level_option(const ParserBuilder& builder, const std::string& word) {
    for (const CLI::Option* option : builder.root.get_options()) {
        if (option == builder.root.get_help_ptr() || option == builder.root.get_version_ptr()) continue;
        if (word.rfind("--", 0) == 0) {
            const std::string name =
                word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
            for (const std::string& lname : option->get_lnames())
                if (lname == name) return option;
        } else if (word.size() > 1 && word[0] == '-' && word.find_first_not_of(word[1], 1) == std::string::npos) {
            for (const std::string& sname : option->get_snames())
                if (sname == word.substr(1, 1) && option->get_items_expected_max() == 0) return option;
        }
    }
    return nullptr;
}

// "--name = value" for the first word that gives an option a whole number out of a long long's
// range, as the library names a value it cannot convert.
std::string out_of_range_flag(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        const auto equals = word.find('=');
        if (word.size() < 2 || word[0] != '-' || equals == std::string::npos) continue;
        std::string value = word.substr(equals + 1);
        std::size_t digits = value.find_first_not_of("+-");
        if (digits == std::string::npos || value.find_first_not_of("0123456789", digits) != std::string::npos) continue;
        long long number = 0;
        const auto [end, error] =
            std::from_chars(value.data() + (value[0] == '-' ? 0 : digits), value.data() + value.size(), number);
        if (error == std::errc::result_out_of_range) return word.substr(0, equals) + " = " + value;
    }
    return "a value out of range";
}

// Expands each unambiguous prefix of a long option to the option's full name, against the
// options of the level the word belongs to (top-level options before the command word, the
// command's own after it). A top-level option spelled in full after the command word, which
// the command's own options do not take, moves in front of the command word with its value.
// CLI11 reports whatever is left unknown.
std::vector<std::string> expand_long_prefixes(ParserBuilder& builder, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    CLI::App* level = &builder.root;
    size_t command_at = 0; // where the command word stands in out
    bool options_done = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        out.push_back(word);
        if (options_done) continue;
        if (word == "--") {
            options_done = true;
            continue;
        }
        const bool is_long = word.rfind("--", 0) == 0;
        const auto eq = word.find('=');
        CLI::Option* chosen = nullptr;
        if (is_long) {
            const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            chosen = long_option(builder, *level, name);
            if (chosen && !chosen->check_lname(name)) {
                for (const std::string& lname : chosen->get_lnames())
                    if (lname.rfind(name, 0) == 0)
                        out.back() = "--" + lname + (eq == std::string::npos ? "" : word.substr(eq));
            }
        } else if (word.size() > 1 && word[0] == '-') {
            chosen = level->get_option_no_throw(word.substr(0, 2));
        }
        if (level != &builder.root && (is_long || (word.size() > 1 && word[0] == '-')) && !chosen) {
            if (const CLI::Option* top = top_level_option(builder, word)) {
                std::vector<std::string> moved {word};
                if (is_long && eq == std::string::npos && top->get_items_expected_min() > 0 && i + 1 < words.size())
                    moved.push_back(words[++i]);
                out.pop_back();
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(command_at), moved.begin(), moved.end());
                command_at += moved.size();
                continue;
            }
        }
        if (is_long) {
            if (chosen && eq == std::string::npos && chosen->get_items_expected_min() > 0 && i + 1 < words.size())
                out.push_back(words[++i]);
            continue;
        }
        if (word.size() > 1 && word[0] == '-') continue;
        for (CLI::App* sub : level->get_subcommands([](CLI::App*) { return true; })) {
            if (sub->get_name() == word) {
                if (level == &builder.root) command_at = out.size() - 1;
                level = sub;
                break;
            }
        }
    }
    return out;
}

} // namespace

ParserNode ParserNode::add_subparser(const std::string& name, const std::string& help, const std::string& description) {
    CLI::App* sub = app_->add_subcommand(name, description.empty() ? help : description);
    sub->group("Commands");
    return ParserNode(sub, builder_);
}

void ParserNode::set_defaults(CommandHandler func, const std::string& func_name, std::optional<std::string> which) {
    builder_->defaults.push_back({app_, std::move(func), func_name, std::move(which)});
}

void ParserNode::add_positional(const std::string& member, const std::string& help,
                                const std::vector<std::string>& choices, bool required) {
    CLI::Option* opt = app_->add_option(member, builder_->text_storage.emplace_back(), help);
    if (!choices.empty()) {
        opt->check(CLI::IsMember(choices));
        builder_->choices[opt] = choices;
    }
    builder_->offers[opt].choices = choices;
    if (required) opt->required();
    builder_->bindings.push_back({app_, member, opt, ParserBuilder::Kind::text});
}

void ParserNode::add_text_option(const std::string& flag, const std::string& member, const std::string& help,
                                 const std::vector<std::string>& choices, bool exact_only) {
    CLI::Option* opt = app_->add_option(flag, builder_->text_storage.emplace_back(), help);
    builder_->offers[opt].choices = choices;
    if (exact_only) builder_->exact_only.insert(opt);
    if (!choices.empty()) {
        opt->check(CLI::IsMember(choices));
        builder_->choices[opt] = choices;
    }
    builder_->bindings.push_back({app_, member, opt, ParserBuilder::Kind::text});
}

void ParserNode::optional_when(const std::string& member, const std::string& chooser, std::vector<std::string> values) {
    CLI::Option* dependent = nullptr;
    CLI::Option* choosing = nullptr;
    for (const ParserBuilder::Binding& b : builder_->bindings) {
        if (b.owner != app_) continue;
        if (b.member == member) dependent = b.option;
        if (b.member == chooser) choosing = b.option;
    }
    if (!dependent || !choosing) return;
    // The chooser's value is seen before the required arguments are checked.
    choosing->each([dependent, values = std::move(values)](const std::string& value) {
        if (std::find(values.begin(), values.end(), value) != values.end()) dependent->required(false);
    });
}

void ParserNode::add_int_option(const std::string& flag, const std::string& member, const std::string& help) {
    CLI::Option* opt = app_->add_option(flag, builder_->int_storage.emplace_back(), help);
    builder_->bindings.push_back({app_, member, opt, ParserBuilder::Kind::integer});
}

void ParserNode::add_flag(const std::string& flag, const std::string& member, const std::string& help,
                          bool exact_only) {
    CLI::Option* opt = app_->add_flag(flag, builder_->flag_storage.emplace_back(), help);
    if (exact_only) builder_->exact_only.insert(opt);
    builder_->bindings.push_back({app_, member, opt, ParserBuilder::Kind::flag});
}

ParserNode ParserNode::find(const std::vector<std::string>& path) const {
    CLI::App* app = app_;
    for (const std::string& word : path) {
        CLI::App* next = nullptr;
        for (CLI::App* sub : app->get_subcommands([](CLI::App*) { return true; }))
            if (sub->get_name() == word) next = sub;
        if (!next) return ParserNode(nullptr, builder_);
        app = next;
    }
    return ParserNode(app, builder_);
}

void ParserNode::set_examples(const std::vector<std::string>& lines) {
    std::string block = "Examples:\n";
    for (const std::string& line : lines)
        block += "  " + line + "\n";
    if (app_ == &builder_->root)
        builder_->root_examples = block + "\n";
    else
        app_->footer(block + "\n" + builder_->root.get_footer());
}

void ParserNode::set_hint(const std::string& argument, ValueHint hint, const std::vector<std::string>& suggestions) {
    for (CLI::Option* opt : app_->get_options()) {
        const auto& lnames = opt->get_lnames();
        const bool named = opt->get_positional()
                               ? opt->get_name() == argument
                               : std::find(lnames.begin(), lnames.end(), argument.substr(2)) != lnames.end() &&
                                     argument.rfind("--", 0) == 0;
        if (!named) continue;
        auto& offer = builder_->offers[opt];
        offer.hint = hint;
        offer.suggestions = suggestions;
    }
}

const CommandSpec* CommandSpec::find(const std::string& word) const {
    for (const CommandSpec& sub : commands)
        if (sub.name == word) return &sub;
    return nullptr;
}

void ParserNode::add_text_list_option(const std::string& flag, const std::string& member, const std::string& help,
                                      bool exact_only) {
    CLI::Option* opt = app_->add_option(flag, builder_->list_storage.emplace_back(), help);
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    if (exact_only) builder_->exact_only.insert(opt);
    builder_->bindings.push_back({app_, member, opt, ParserBuilder::Kind::text_list});
}

// ---------------------------------------------------------------------------------------------
// BaseView

BaseView::BaseView(std::string name, std::string version, std::string copyright)
    : name_(std::move(name)), version_(std::move(version)), copyright_(std::move(copyright)) {
    set_logfile(std::nullopt);
    set_loglevel("info");
}

std::string BaseView::log_time_now() {
    std::tm now = platform::local_tm(std::time(nullptr));
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%m/%d %H:%M:%S", &now);
    return buffer;
}

// The levels are not a ladder: each operation names the levels at which it writes.
void BaseView::debug(const std::string& message) {
    if (loglevel_ == "debug") log("debug", message);
}

void BaseView::info(const std::string& message) {
    if (loglevel_ == "info" || loglevel_ == "warn" || loglevel_ == "debug") log("info", message);
}

void BaseView::warn(const std::string& message) {
    if (loglevel_ == "warn" || loglevel_ == "debug") log("warn", message);
}

void BaseView::log(const std::string& type, const std::string& message, std::optional<std::string> time) {
    LogEntry entry {type, message, time ? *time : log_time_now()};
    if (!started_logging_) {
        log_entries_.push_back(std::move(entry));
        return;
    }
    append_to_file(entry);
}

void BaseView::append_to_file(const LogEntry& entry) {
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

void BaseView::set_loglevel(const std::string& level) {
    loglevel_ = level;
    debug("Set log level to " + level);
}

void BaseView::start_logging() {
    debug("Started logging " + loglevel_ + " to " + logfile_.value_or("None"));
    started_logging_ = true;
    std::vector<LogEntry> held;
    held.swap(log_entries_);
    for (const LogEntry& entry : held)
        log(entry.type, entry.message, entry.time);
}

// ---------------------------------------------------------------------------------------------
// Terminal streams

namespace {

// A stream buffer in front of a stream's own that escapes what passes through it.
class TerminalBuffer : public std::streambuf {
public:
    explicit TerminalBuffer(std::streambuf* target) : target_(target) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type ch) override {
        if (!pass(false)) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return pass(true) && target_->pubsync() == 0 ? 0 : -1; }

private:
    // A flush lets out the byte the escaper holds back (a carriage return, a 0xC2): the text
    // written so far ends there.
    bool pass(bool flushing) {
        escaped_.clear();
        escaper_.escape(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())), escaped_);
        if (flushing) escaper_.finish(escaped_);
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

void escape_terminal_streams() {
    // Never destroyed: the streams are flushed at the very end of the process, after every
    // static object is gone.
    if (platform::stdout_is_terminal()) {
        static TerminalBuffer* out = new TerminalBuffer(std::cout.rdbuf());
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
          platform::write_stderr(text);
      }) {}

void ConsoleView::show(const std::string& message) { std::cout << message << '\n' << std::flush; }

void ConsoleView::show_stderr(const std::string& message) {
    status_line_.erase();
    std::cerr << message << '\n' << std::flush;
}

bool ConsoleView::read_standard_input(std::string& text, std::size_t max_bytes) {
    text.clear();
    char buffer[65536];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
        if (max_bytes && text.size() > max_bytes) return false;
    }
    return true;
}

bool ConsoleView::stdout_is_terminal() const { return platform::stdout_is_terminal(); }

bool ConsoleView::write_stdout_bytes(const std::string& bytes) {
    std::cout << std::flush;
    return platform::write_stdout_bytes(bytes);
}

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
    output_ = std::move(file);
    return true;
}

std::string VarmoConsoleView::output_temp_path() const { return output_ ? output_->temp_path() : std::string(); }

bool VarmoConsoleView::commit_output(std::string& detail) {
    if (!output_) return true;
    const bool ok = output_->commit(detail) == platform::FileStatus::ok;
    output_.reset();
    return ok;
}

void VarmoConsoleView::discard_output() { output_.reset(); }

int VarmoConsoleView::report_usage_error(const std::string& message) {
    if (builder_)
        show_usage_error(*builder_->deepest(), message);
    else
        show_stderr(name() + ": error: " + message);
    return 2;
}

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
    builder_ = std::make_unique<ParserBuilder>();
    CLI::App& root = builder_->root;
    root.name(name());
    root.description("Command line interface for QuickBooks Online");
    root.footer(copyright());
    root.set_help_flag("-h,--help", "show this help message and exit");

    ParserNode top(&root, builder_.get());
    top.add_flag("--clipboard", "clipboard", "Send results to clipboard instead of standard out");
    top.add_text_option("--fields", "fields", "Which fields to list", names_of(FIELD_CHOICES));
    top.add_text_option("--config-dir", "config_dir", "Specify directory for configuration files");
    top.add_text_option("--format", "format", "Override output format", names_of(FORMATS));
    // --verbose is counted; a failure of a service then also shows what the service said.
    CLI::Option* verbose = root.add_flag("-v,--verbose", builder_->flag_storage.emplace_back(), "More verbose output");
    builder_->bindings.push_back({&root, "verbose", verbose, ParserBuilder::Kind::counted});
    root.set_version_flag("--version", name() + " " + version() + " - " + copyright(),
                          "show program's version number and exit");
    // Not a member of args: the run's log line of the arguments stays as it was.
    builder_->trace = root.add_flag("--trace", builder_->flag_storage.emplace_back(),
                                    "Write one line per HTTP exchange to standard error (as VARMO_TRACE=1)");
    builder_->exact_only.insert(builder_->trace);
    builder_->timeout = root.add_option("--timeout", builder_->timeout_seconds,
                                        "Give up on a request after SECONDS, or SECONDS without a byte "
                                        "(as VARMO_TIMEOUT)")
                            ->type_name("SECONDS")
                            ->check(CLI::Validator(
                                [](const std::string& text) {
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

    install_commands(top);

    ParserBuilder& b = *builder_;
    b.help_command = root.add_subcommand("help", "Show the help of a command, as COMMAND -h does");
    b.help_command->group("Commands");
    // Its words are command names, read before the parse (show_help_command).
    b.help_command->allow_extras();
    b.help_command->footer("Examples:\n  varmo help\n  varmo help company switch\n\n" + copyright());
    // Set last, so that no command's help inherits it.
    root.footer(b.root_examples + files_and_environment() + "\n" + copyright());
}

Args& VarmoConsoleView::get_args(const std::vector<std::string>& words, const CommandInstaller& install_commands) {
    build_parser(install_commands);
    CLI::App& root = builder_->root;
    show_help_command(words);
    try {
        std::vector<std::string> expanded = expand_long_prefixes(*builder_, words);
        std::vector<const char*> argv {name().c_str()};
        for (const std::string& word : expanded)
            argv.push_back(word.c_str());
        root.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        std::cout << root.help() << std::flush;
        throw ParseExit {0};
    } catch (const CLI::CallForAllHelp&) {
        std::cout << root.help("", CLI::AppFormatMode::All) << std::flush;
        throw ParseExit {0};
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << std::endl;
        throw ParseExit {0};
    } catch (const CLI::ParseError& e) {
        CLI::App& level = const_cast<CLI::App&>(*builder_->deepest());
        usage_error(level, e.what(), suggestion(*builder_, level, e));
    } catch (const std::logic_error&) {
        // The library reads a flag's value with std::stoll, which throws out_of_range for a
        // number beyond a long long where any other wrong value is its usual ParseError.
        usage_error(*builder_->deepest(),
                    "Could not convert: " + out_of_range_flag(expand_long_prefixes(*builder_, words)));
    }
    builder_->fill(args);
    trace_requested_ = builder_->trace->count() > 0;
    timeout_seconds_ = builder_->timeout->count() > 0 ? builder_->timeout_seconds : 0;
    return args;
}

void VarmoConsoleView::show_help_command(const std::vector<std::string>& words) {
    CLI::App& root = builder_->root;
    std::vector<std::string> expanded;
    try {
        expanded = expand_long_prefixes(*builder_, words);
    } catch (const ParseExit&) {
        return; // an ambiguous option: the parse reports it
    }
    // The command word comes after the top-level options and their values.
    size_t i = 0;
    for (; i < expanded.size() && expanded[i].size() > 1 && expanded[i][0] == '-'; ++i) {
        const std::string& word = expanded[i];
        if (word.rfind("--", 0) != 0 || word.find('=') != std::string::npos) continue;
        for (const CLI::Option* opt : root.get_options())
            for (const std::string& lname : opt->get_lnames())
                if ("--" + lname == word && opt->get_items_expected_min() > 0) ++i;
    }
    if (i >= expanded.size() || expanded[i] != "help") return;
    // `varmo help -h` is the help command's own help, which the parse shows.
    if (i + 1 < expanded.size() && (expanded[i + 1] == "-h" || expanded[i + 1] == "--help")) return;
    // `varmo help WORDS` prints what `varmo WORDS -h` prints.
    const CLI::App* target = &root;
    std::string prefix;
    for (size_t w = i + 1; w < expanded.size(); ++w) {
        if (expanded[w].rfind('-', 0) == 0) continue;
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : target->get_subcommands([](const CLI::App*) { return true; }))
            if (sub->get_name() == expanded[w]) next = sub;
        if (!next) usage_error(*builder_->help_command, "unknown command: " + expanded[w]);
        prefix += (prefix.empty() ? "" : " ") + target->get_name();
        target = next;
    }
    std::cout << (target == &root ? root.get_formatter()->make_help(&root, root.get_name(), CLI::AppFormatMode::Normal)
                                  : target->help(prefix))
              << std::flush;
    throw ParseExit {0};
}

CommandSpec VarmoConsoleView::describe(const CommandInstaller& install_commands) {
    build_parser(install_commands);
    const auto describe_app = [this](const auto& self, const CLI::App& app) -> CommandSpec {
        CommandSpec spec;
        spec.name = app.get_name();
        spec.help = app.get_description();
        for (const CLI::Option* opt : app.get_options()) {
            auto offer = builder_->offers.find(opt);
            const ParserBuilder::Offer none;
            const ParserBuilder::Offer& o = offer == builder_->offers.end() ? none : offer->second;
            if (opt->get_positional()) {
                spec.positionals.push_back({opt->get_name(), o.choices, o.suggestions, o.hint, opt->get_description(),
                                            opt->get_expected_max() > 1});
                continue;
            }
            CommandSpec::Option option;
            for (const std::string& l : opt->get_lnames())
                option.names.push_back("--" + l);
            for (const std::string& n : opt->get_snames())
                option.names.push_back("-" + n);
            option.takes_value = opt->get_items_expected_min() > 0;
            option.choices = o.choices;
            option.hint = o.hint;
            option.help = opt->get_description();
            spec.options.push_back(std::move(option));
        }
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            spec.commands.push_back(self(self, *sub));
        return spec;
    };
    return describe_app(describe_app, builder_->root);
}
