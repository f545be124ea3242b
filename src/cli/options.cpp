/*
 * Finds sub-levels by name and decides which option a shortened long name selects, from a fixed
 * table that says which names may be shortened on which level.
 */
#include "cli/options.hpp"

namespace {

struct FirstRelease {
    std::string_view level; // "*": every level
    std::string_view name;
};

// The long options of the first release, the only ones a prefix may select.
constexpr FirstRelease FIRST_RELEASE[] = {
    {"*", "help"},       {"", "clipboard"},   {"", "fields"},      {"", "config-dir"},
    {"", "format"},      {"", "verbose"},     {"", "version"},     {"company connect", "store-keys"},
    {"report", "debug"}, {"select", "where"}, {"select", "order"}, {"select", "start"},
    {"select", "max"},
};

} // namespace

// The pointer leads into commands and is valid only while that vector is unchanged.
const CommandSpec* CommandSpec::find(const std::string& word) const {
    for (const CommandSpec& sub : commands)
        if (sub.name == word) return &sub;
    return nullptr;
}

namespace cli {

bool may_abbreviate(std::string_view level, std::string_view name) {
    for (const FirstRelease& option : FIRST_RELEASE)
        if ((option.level == "*" || option.level == level) && option.name == name) return true;
    return false;
}

LongMatch match_long(const std::vector<LongName>& names, std::string_view typed) {
    LongMatch match;
    if (typed.empty()) return match;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A full spelling discards the prefix fits found so far, so a name that begins another
        // name can still be selected.
        if (names[i].name == typed) return {true, {i}};
        // With "clipboard" and "config-dir" both open to shortening, "c" collects two fits and
        // "cl" one.
        if (!names[i].full_only && names[i].name.starts_with(typed)) match.fits.push_back(i);
    }
    return match;
}

} // namespace cli
