/*
 * Builds the command tree on CLI11 and parses words against it, with a prefix rule for long
 * options applied first. ParserNode methods add levels and arguments and record them in the shared
 * ParserBuilder, whose lists and maps the matching, the error hints and describe read back. Calls
 * that look an argument up, such as set_refusal_line, optional_when and set_hint, therefore come
 * after the call that adds it. cli::parse rewrites the words through expand_long_prefixes, passes
 * them to CLI11 and ends a failed or help run with ParseExit, or with Declined when quiet.
 */
#include "cli/builder.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>

namespace {

// The level's command words after the program's name ("company connect"; "" for the top level).
std::string level_path(const CLI::App& level) {
    std::string path;
    // Climbs from the level towards the root, putting each name in front. The loop stops at the
    // app without a parent, so the program's own name stays out: from connect, "connect" becomes
    // "company connect".
    for (const CLI::App* app = &level; app->get_parent(); app = app->get_parent())
        path.insert(0, path.empty() ? app->get_name() : app->get_name() + " ");
    return path;
}

} // namespace

// An option marked exact_only, or one without a long name, needs its full spelling. Otherwise the
// first long name decides for the option's other long names too.
bool ParserBuilder::full_only(const CLI::App& level, const CLI::Option& option) const {
    if (exact_only.count(&option) > 0) return true;
    const auto& lnames = option.get_lnames();
    return lnames.empty() || !cli::may_abbreviate(level_path(level), lnames.front());
}

// Gives one entry per long name, so an option with two names appears twice. The position in this
// list is what ties a cli::match_long result back to its option.
std::vector<std::pair<cli::LongName, CLI::Option*>> ParserBuilder::long_names(CLI::App& level) const {
    std::vector<std::pair<cli::LongName, CLI::Option*>> names;
    for (CLI::Option* opt : level.get_options()) {
        const bool full = full_only(level, *opt);
        for (const std::string& lname : opt->get_lnames())
            names.push_back({{lname, full}, opt});
    }
    return names;
}

namespace cli {

void show_usage_error(const CLI::App& app, const std::string& message, const std::string& hint) {
    std::string prog = app.get_name();
    // Parents are inserted in front one by one, so the usage and the error line carry the whole
    // command path, starting with the program's name.
    for (const CLI::App* p = app.get_parent(); p; p = p->get_parent())
        prog.insert(0, p->get_name() + " ");
    // make_usage belongs to CLI::Formatter, not to its base class. With another kind of formatter
    // the cast gives null, and the error line is printed without a usage text.
    auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    std::cerr << (formatter ? formatter->make_usage(&app, prog) : std::string()) << prog << ": error: " << message
              << std::endl;
    if (!hint.empty()) std::cerr << hint << std::endl;
}

} // namespace cli

namespace {

// The throw keeps the [[noreturn]] promise, so callers need no return after it. The message is on
// stderr before the exception leaves.
[[noreturn]] void usage_error(const CLI::App& app, const std::string& message, const std::string& hint = "") {
    cli::show_usage_error(app, message, hint);
    throw ParseExit {2};
}

// Edit distance of two words, letters compared without case.
size_t edit_distance(const std::string& a, const std::string& b) {
    // One row of the edit table is enough. After pass i, row[j] is the distance between the first
    // i letters of a and the first j letters of b; at the start it is j, the cost of inserting j
    // letters.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which the row overwrites as it goes. Without it
        // a replaced or equal letter could not be priced.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The casts are needed because std::tolower is undefined for a negative char, which a
            // non-ASCII byte can be.
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The three costs are dropping a letter of a, inserting a letter of b, and replacing
            // or keeping one. "cat" against "cut" ends at 1.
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
    // Half the word's length, held between 1 and 3: a word of 1 to 3 letters allows 1 edit, 4 or 5
    // letters allow 2, and 6 or more allow 3.
    const size_t limit = std::min<size_t>(3, std::max<size_t>(1, word.size() / 2));
    // Starts one above the limit, so the first candidate within the limit becomes the best one.
    size_t best = limit + 1;
    std::vector<std::string> closest;
    for (const std::string& candidate : candidates) {
        const size_t distance = edit_distance(word, candidate);
        // The word itself is not offered back. A candidate that differs just in case still counts,
        // at distance 0, since the distance ignores case and this comparison does not.
        if (distance > limit || distance > best || candidate == word) continue;
        // A nearer candidate discards those collected so far; equally near ones are kept side by
        // side in the order given.
        if (distance < best) closest.clear();
        best = distance;
        // The same name can come in twice, as when the level that owns the leftover word is the
        // top level and its options are listed for both.
        if (std::find(closest.begin(), closest.end(), candidate) == closest.end()) closest.push_back(candidate);
    }
    if (closest.empty()) return "";
    // A word that begins a candidate was most likely cut short: those candidates come first
    // and alone ("--form" means --format, not --bom).
    std::vector<std::string> extended;
    // "--form" is two edits from both "--format" and "--bom", so distance alone cannot separate
    // them; the prefix test keeps "--format".
    for (const std::string& candidate : closest)
        if (candidate.rfind(word, 0) == 0) extended.push_back(candidate);
    if (!extended.empty()) closest = std::move(extended);
    if (closest.size() > 3) closest.resize(3);
    std::string text = "did you mean ";
    // The separator depends on the position: two candidates read "a or b", three read "a, b or c".
    for (size_t i = 0; i < closest.size(); ++i)
        text += (i == 0 ? "" : i + 1 == closest.size() ? " or " : ", ") + closest[i];
    return text + "?";
}

// The did-you-mean line for a parse error at level: a value outside its choices (an entity key,
// a report name), or the first word left over (a command word, an option). "" when none fits.
std::string suggestion(const ParserBuilder& builder, CLI::App& level, const CLI::ParseError& error) {
    if (dynamic_cast<const CLI::ValidationError*>(&error)) {
        // The hint is found by testing the values each option holds against its recorded choices,
        // rather than by reading the error's text. Options without choices are passed over.
        for (const CLI::Option* option : level.get_options()) {
            auto it = builder.choices.find(option);
            if (it == builder.choices.end()) continue;
            const std::vector<std::string>& choices = it->second;
            // A line placed by set_refusal_line wins over the did-you-mean text for the same
            // option.
            const auto line = builder.refusal_lines.find(option);
            for (const std::string& value : option->results())
                if (std::find(choices.begin(), choices.end(), value) == choices.end())
                    return line != builder.refusal_lines.end() ? line->second : did_you_mean(value, choices);
        }
        return "";
    }
    if (!dynamic_cast<const CLI::ExtrasError*>(&error)) return "";
    // A word left over before the command word stays with the top level.
    CLI::App* owner = &level;
    std::vector<std::string> left = level.remaining();
    // Climbs until a level with leftover words is found, and owner then names the level whose
    // options and commands are compared. If the top level has none either, there is no hint.
    for (; left.empty() && owner->get_parent(); left = owner->remaining())
        owner = owner->get_parent();
    if (left.empty()) return "";
    const std::string& word = left.front();
    std::vector<std::string> candidates;
    if (word.rfind("--", 0) == 0) {
        // The command's own options and the top-level ones are both candidates, because
        // expand_long_prefixes accepts a top-level option after the command word as well.
        for (const CLI::App* app : {static_cast<const CLI::App*>(owner), &builder.root})
            for (const CLI::Option* opt : app->get_options())
                for (const std::string& lname : opt->get_lnames())
                    candidates.push_back("--" + lname);
        // The value is cut off before comparing, so "--fromat=csv" is measured as "--fromat"; a
        // long value would otherwise push the distance past the limit.
        return did_you_mean(word.substr(0, word.find('=')), candidates);
    }
    // A short option gets no suggestion.
    if (!word.empty() && word[0] == '-') return "";
    // With a filter, get_subcommands goes through the declared subcommands; without one it would
    // give those already parsed.
    for (const CLI::App* sub : owner->get_subcommands([](CLI::App*) { return true; }))
        candidates.push_back(sub->get_name());
    return did_you_mean(word, candidates);
}

// The long option of level that the word's name selects by the prefix rule (cli::match_long);
// nullptr when none. More than one fitting prefix is a usage error.
CLI::Option* long_option(const ParserBuilder& builder, CLI::App& level, const std::string& name) {
    const auto names = builder.long_names(level);
    // The model must keep the order of names, since match.fits holds positions that are used to
    // index names below.
    std::vector<cli::LongName> model;
    model.reserve(names.size());
    for (const auto& entry : names)
        model.push_back(entry.first);
    const cli::LongMatch match = cli::match_long(model, name);
    if (match.fits.size() > 1) {
        // A quiet parse must print nothing, so the ambiguity is reported as Declined before
        // usage_error can write to stderr.
        if (builder.quiet) throw cli::Declined {};
        std::string fitting;
        for (const std::size_t fit : match.fits)
            fitting += (fitting.empty() ? "" : ", ") + ("--" + names[fit].first.name);
        usage_error(level, "ambiguous option: --" + name + " could match " + fitting);
    }
    return match.fits.empty() ? nullptr : names[match.fits.front()].second;
}

// The top-level option that a word after the command word spells in full (a long name, or the
// short -v as often as given), for a word the command's own options do not take; nullptr when
// there is none.
const CLI::Option* top_level_option(const ParserBuilder& builder, const std::string& word) {
    for (const CLI::Option* option : builder.root.get_options()) {
        // Help and version are not moved to the front, so a help option after a command word stays
        // with that command.
        if (option == builder.root.get_help_ptr() || option == builder.root.get_version_ptr()) continue;
        if (word.rfind("--", 0) == 0) {
            // Takes the name between the dashes and "=": in "--name=value" the sign is at 6, so 4
            // letters are taken from position 2. No prefix is accepted here.
            const std::string name =
                word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
            for (const std::string& lname : option->get_lnames())
                if (lname == name) return option;
        } else if (word.size() > 1 && word[0] == '-' && word.find_first_not_of(word[1], 1) == std::string::npos) {
            // Reached for one letter repeated, such as "-v" or "-vvv". The expected maximum of 0
            // limits this to flags, so an option that takes a value is not matched by its short
            // name.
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
        // A value that is empty, all signs, or holds anything but digits after the signs cannot be
        // the overflowing number, so the search goes on.
        if (digits == std::string::npos || value.find_first_not_of("0123456789", digits) != std::string::npos) continue;
        long long number = 0;
        // std::from_chars reads a minus but not a plus, so parsing starts at the minus or else at
        // the first digit. 9223372036854775808 is one above the largest long long and gives
        // result_out_of_range.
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
        // The word is copied first and corrected in place afterwards, so a word that no rule below
        // touches reaches CLI11 unchanged.
        out.push_back(word);
        if (options_done) continue;
        // After "--" the remaining words are copied as they are, neither expanded nor taken for
        // commands.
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
            // A name that is already complete is left alone. Otherwise the matching long name
            // replaces the prefix and the "=value" part is put back, so "--whe=x" becomes
            // "--where=x".
            if (chosen && !chosen->check_lname(name)) {
                for (const std::string& lname : chosen->get_lnames())
                    if (lname.rfind(name, 0) == 0)
                        out.back() = "--" + lname + (eq == std::string::npos ? "" : word.substr(eq));
            }
        } else if (word.size() > 1 && word[0] == '-') {
            // Looks up just the first letter of a group such as "-ab".
            chosen = level->get_option_no_throw(word.substr(0, 2));
        }
        if (level != &builder.root && (is_long || (word.size() > 1 && word[0] == '-')) && !chosen) {
            if (const CLI::Option* top = top_level_option(builder, word)) {
                std::vector<std::string> moved {word};
                // Takes the following word along when the option needs a value and has no "=".
                // Left behind, that value would be read as an argument of the command.
                if (is_long && eq == std::string::npos && top->get_items_expected_min() > 0 && i + 1 < words.size())
                    moved.push_back(words[++i]);
                out.pop_back();
                // For "x --top 5", where --top takes a value, out goes from [x, --top] to [--top,
                // 5, x] and command_at from 0 to 2. Advancing it keeps several moved options in
                // the order given, still ahead of the command word.
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(command_at), moved.begin(), moved.end());
                command_at += moved.size();
                continue;
            }
        }
        if (is_long) {
            // The value is copied without being examined, so a value that looks like an option or
            // equals a command's name does not change the level.
            if (chosen && eq == std::string::npos && chosen->get_items_expected_min() > 0 && i + 1 < words.size())
                out.push_back(words[++i]);
            continue;
        }
        if (word.size() > 1 && word[0] == '-') continue;
        for (CLI::App* sub : level->get_subcommands([](CLI::App*) { return true; })) {
            if (sub->get_name() == word) {
                // Set just when leaving the top level. A subcommand's word must not move it,
                // because top-level options belong before the first command word.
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
    // The short help stands in when no description is given.
    CLI::App* sub = app_->add_subcommand(name, description.empty() ? help : description);
    sub->group("Commands");
    return ParserNode(sub, builder_);
}

void ParserNode::set_defaults(CommandHandler func, const std::string& func_name, std::optional<std::string> which) {
    builder_->defaults.push_back({app_, std::move(func), func_name, std::move(which)});
}

void ParserNode::add_positional(const std::string& member, const std::string& help,
                                const std::vector<std::string>& choices, bool required) {
    // CLI11 keeps a reference to the new element and writes the value there during the parse, so
    // stored elements must stay in place while more are added. A name without dashes makes the
    // argument positional.
    CLI::Option* opt = app_->add_option(member, builder_->text_storage.emplace_back(), help);
    if (!choices.empty()) {
        // The check makes CLI11 refuse other values with a ValidationError; the copy in choices
        // lets suggestion find the refused value, and the one in offers is for describe.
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

void ParserNode::set_refusal_line(const std::string& member, const std::string& line) {
    // Matches on level and member, as two commands may use the same member name. An argument not
    // added yet is not found, and the line is then dropped.
    for (const ParserBuilder::Binding& b : builder_->bindings)
        if (b.owner == app_ && b.member == member) builder_->refusal_lines[b.option] = line;
}

void ParserNode::optional_when(const std::string& member, const std::string& chooser, std::vector<std::string> values) {
    CLI::Option* dependent = nullptr;
    CLI::Option* choosing = nullptr;
    for (const ParserBuilder::Binding& b : builder_->bindings) {
        if (b.owner != app_) continue;
        if (b.member == member) dependent = b.option;
        if (b.member == chooser) choosing = b.option;
    }
    // Both arguments must already exist on this level; otherwise nothing is changed.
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
        // An unknown word ends the search with an empty node, which callers recognise by app()
        // being null.
        if (!next) return ParserNode(nullptr, builder_);
        app = next;
    }
    return ParserNode(app, builder_);
}

void ParserNode::set_examples(const std::vector<std::string>& lines) {
    std::string block = "Examples:\n";
    for (const std::string& line : lines)
        block += "  " + line + "\n";
    // The top level's block is stored in the builder, while other levels put it in their footer
    // followed by the root's footer. That footer is copied now, so a later change to it does not
    // reach this level.
    if (app_ == &builder_->root)
        builder_->root_examples = block + "\n";
    else
        app_->footer(block + "\n" + builder_->root.get_footer());
}

void ParserNode::set_hint(const std::string& argument, ValueHint hint, const std::vector<std::string>& suggestions) {
    for (CLI::Option* opt : app_->get_options()) {
        const auto& lnames = opt->get_lnames();
        // A positional is compared by its name, an option by its long name without the dashes, and
        // then just when argument starts with "--".
        const bool named = opt->get_positional()
                               ? opt->get_name() == argument
                               : std::find(lnames.begin(), lnames.end(), argument.substr(2)) != lnames.end() &&
                                     argument.rfind("--", 0) == 0;
        if (!named) continue;
        // Creates the entry if the argument has none and leaves choices recorded earlier in place.
        auto& offer = builder_->offers[opt];
        offer.hint = hint;
        offer.suggestions = suggestions;
    }
}

void ParserNode::add_text_list_option(const std::string& flag, const std::string& member, const std::string& help,
                                      bool exact_only) {
    CLI::Option* opt = app_->add_option(flag, builder_->list_storage.emplace_back(), help);
    // Keeps the values of all repeats, so "--param A=1 --param B=2" yields two texts in that
    // order.
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    if (exact_only) builder_->exact_only.insert(opt);
    builder_->bindings.push_back({app_, member, opt, ParserBuilder::Kind::text_list});
}

namespace cli {

void parse(ParserBuilder& builder, const std::string& program, const std::vector<std::string>& words, bool quiet) {
    CLI::App& root = builder.root;
    // Must be set before the words are expanded, as long_option reads it to choose between
    // Declined and a printed error.
    builder.quiet = quiet;
    const auto parse_expanded = [&] {
        std::vector<std::string> expanded = expand_long_prefixes(builder, words);
        // argv points into program and expanded, so both must outlive the root.parse call;
        // expanded is local to this lambda for that reason.
        std::vector<const char*> argv {program.c_str()};
        for (const std::string& word : expanded)
            argv.push_back(word.c_str());
        root.parse(static_cast<int>(argv.size()), argv.data());
    };
    if (quiet) {
        try {
            parse_expanded();
        } catch (const CLI::Error&) {
            throw Declined {};
        } catch (const std::logic_error&) {
            throw Declined {};
        }
        builder.quiet = false;
        return;
    }
    // The help and version exceptions derive from CLI::ParseError, so their handlers must stand
    // before the general one, or they would end as usage errors with code 2. A ParseExit from an
    // ambiguous option matches no handler and passes through.
    try {
        parse_expanded();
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
        CLI::App& level = const_cast<CLI::App&>(*builder.deepest());
        usage_error(level, e.what(), suggestion(builder, level, e));
    } catch (const std::logic_error&) {
        // The library reads a flag's value with std::stoll, which throws out_of_range for a
        // number beyond a long long where any other wrong value is its usual ParseError.
        usage_error(*builder.deepest(),
                    "Could not convert: " + out_of_range_flag(expand_long_prefixes(builder, words)));
    }
}

// Finds the command word and its position without running the parse. The empty string means that
// none can be told from the top-level options, and at then marks no command.
std::string command_word(ParserBuilder& builder, const std::vector<std::string>& words, std::size_t& at) {
    CLI::App& root = builder.root;
    const auto plain = [&root](const CLI::Option* opt) {
        return opt && opt != root.get_help_ptr() && opt != root.get_version_ptr();
    };
    for (at = 0; at < words.size(); ++at) {
        const std::string& word = words[at];
        if (word == "--" || word == "-") return "";
        if (word.rfind("--", 0) == 0) {
            const auto eq = word.find('=');
            const auto names = builder.long_names(root);
            std::vector<LongName> model;
            model.reserve(names.size());
            for (const auto& entry : names)
                model.push_back(entry.first);
            const LongMatch match = match_long(
                model, std::string_view(word).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
            // Gives up on an unknown or ambiguous option, and on help or version, where the words
            // after it cannot be placed.
            if (match.fits.size() != 1 || !plain(names[match.fits.front()].second)) return "";
            // Skips the option's value: in "--top 5 x" at goes from 0 to 1 here and to 2 in the
            // loop, so "x" is found.
            if (eq == std::string::npos && names[match.fits.front()].second->get_items_expected_min() > 0) ++at;
            continue;
        }
        if (word.size() > 1 && word[0] == '-') {
            // A group such as "-ab" is passed over when each letter is a known flag; one letter
            // that needs a value ends the search.
            for (size_t c = 1; c < word.size(); ++c) {
                const CLI::Option* opt = root.get_option_no_throw(std::string("-") + word[c]);
                if (!plain(opt) || opt->get_items_expected_min() > 0) return "";
            }
            continue;
        }
        return word;
    }
    return "";
}

void show_help_command(ParserBuilder& builder, const std::vector<std::string>& words) {
    CLI::App& root = builder.root;
    std::vector<std::string> expanded;
    try {
        expanded = expand_long_prefixes(builder, words);
    } catch (const ParseExit&) {
        return; // an ambiguous option: the parse reports it
    }
    // The command word comes after the top-level options and their values.
    size_t i = 0;
    // Expansion has already moved top-level options to the front, so the first word that is not an
    // option is the command word.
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
        if (!next) usage_error(*builder.help_command, "unknown command: " + expanded[w]);
        // The prefix gathers the names above the target before stepping down: "help company
        // connect" leaves "varmo company", to which help adds "connect".
        prefix += (prefix.empty() ? "" : " ") + target->get_name();
        target = next;
    }
    std::cout << (target == &root ? root.get_formatter()->make_help(&root, root.get_name(), CLI::AppFormatMode::Normal)
                                  : target->help(prefix))
              << std::flush;
    throw ParseExit {0};
}

CommandSpec describe(const ParserBuilder& builder) {
    // A lambda cannot name itself, so it receives itself as self to recurse into subcommands.
    const auto describe_app = [&builder](const auto& self, const CLI::App& app) -> CommandSpec {
        CommandSpec spec;
        spec.name = app.get_name();
        spec.help = app.get_description();
        for (const CLI::Option* opt : app.get_options()) {
            auto offer = builder.offers.find(opt);
            const ParserBuilder::Offer none;
            // Falls back to an empty offer, since the builder is const and operator[] would add an
            // entry.
            const ParserBuilder::Offer& o = offer == builder.offers.end() ? none : offer->second;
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
            // Uses the same test as long_names, so the description agrees with what the parse
            // accepts as a prefix.
            option.full_only = builder.full_only(app, *opt);
            option.choices = o.choices;
            option.hint = o.hint;
            option.help = opt->get_description();
            spec.options.push_back(std::move(option));
        }
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            spec.commands.push_back(self(self, *sub));
        return spec;
    };
    return describe_app(describe_app, builder.root);
}

} // namespace cli
