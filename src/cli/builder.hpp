#pragma once
// The CLI11 adapter behind ParserNode: the parser with argparse's habits (defaults placed by the
// chosen level, members named after the options, prefixes of long options by the rule of
// cli/options.hpp, did-you-mean lines). Included by cli/parser.cpp and the view that builds the
// top-level parser only: CLI11 is a heavy header.

#include "cli/parser.hpp"
#include "views.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
    // Set while a parse must end in silence (cli::Declined) rather than report anything.
    bool quiet = false;
    // The choices of each option or positional that has them, for the did-you-mean line.
    std::map<const CLI::Option*, std::vector<std::string>> choices;
    // The line shown instead of the did-you-mean line for a value outside the choices.
    std::map<const CLI::Option*, std::string> refusal_lines;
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

    /// True when the option of level is matched only when spelled in full (the prefix rule of
    /// cli/options.hpp).
    bool full_only(const CLI::App& level, const CLI::Option& option) const;
    /// The level's long options as the prefix rule sees them, with the options they belong to.
    std::vector<std::pair<cli::LongName, CLI::Option*>> long_names(CLI::App& level) const;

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

namespace cli {

/// Writes the level's usage line and "PROG: error: MESSAGE" on stderr, then the hint when
/// there is one.
void show_usage_error(const CLI::App& app, const std::string& message, const std::string& hint = "");

/// Thrown by a quiet parse where a loud one would print something (help, the version, a
/// usage error): the caller parses again with every command, whose parser says it.
struct Declined {};

/// Parses the words after the program's name with the builder's parser: long prefixes
/// expanded, top-level options spelled in full after the command word moved before it. Throws
/// ParseExit when parsing ends the process (help or version shown, a usage error reported);
/// when quiet, Declined instead, with nothing written.
void parse(ParserBuilder& builder, const std::string& program, const std::vector<std::string>& words,
           bool quiet = false);

/// The command word of words and its index, when only plain top-level options (no help, no
/// version, no "--", no ambiguous prefix) stand before it; "" otherwise. Reads the top-level
/// options of the builder.
std::string command_word(ParserBuilder& builder, const std::vector<std::string>& words, std::size_t& at);

/// For `help [COMMAND...]` (after any top-level options): prints that command's help and
/// throws ParseExit 0, or reports an unknown command word (ParseExit 2); else returns.
void show_help_command(ParserBuilder& builder, const std::vector<std::string>& words);

/// The built parser as the option model describes it (for completion and the manual).
CommandSpec describe(const ParserBuilder& builder);

} // namespace cli
