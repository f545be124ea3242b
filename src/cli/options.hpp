#pragma once
// The option model: the command line as the parser, the completion and the manual all see it
// (one level with its options, positional arguments and sub-levels), and the prefix rule that
// decides what a shortened long option means. Knows nothing of CLI11.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// What the completion offers for a value beyond its choices.
enum class ValueHint { none, directory, file, company };

/// One level of the command line (the top level, a command or a subcommand) with its options,
/// positional arguments and sub-levels, in the order added.
struct CommandSpec {
    struct Option {
        std::vector<std::string> names; // "--format", "-v"
        bool takes_value = false;
        /// Matched only when spelled in full: no prefix of its long names selects it.
        bool full_only = false;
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

namespace cli {

/// True when the long option `name` (without "--") of the level reached by the command words
/// `level` ("" for the top level, "company connect") may be shortened to a prefix that fits it
/// alone. Only the options of the first release may: a prefix users type keeps the option it
/// always meant, so every option added since (and every option added from now on, without a
/// word said) is matched only when spelled in full.
bool may_abbreviate(std::string_view level, std::string_view name);

/// One long name of a level's option, as the prefix rule sees it.
struct LongName {
    std::string name; // without "--"
    bool full_only = false;
};

/// What a typed long name selects among a level's names: the name spelled exactly (exact,
/// one fit), else every name that may be shortened and starts with it (none, one, or more:
/// ambiguous). Indices into the names given.
struct LongMatch {
    bool exact = false;
    std::vector<std::size_t> fits;
};
/// Applies the prefix rule to typed (without "--"); an empty text fits nothing.
LongMatch match_long(const std::vector<LongName>& names, std::string_view typed);

} // namespace cli
