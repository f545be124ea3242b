#pragma once
// Shell completion: the words to offer at the cursor, worked out from the command line's own
// description (the option model, cli/options.hpp), and the small scripts that let bash, zsh, fish and
// PowerShell ask the program for them (`varmo __complete COUNT WORDS... [CURRENT]`). A new
// command or option therefore completes without any script being edited.

#include "cli/options.hpp"

#include <functional>
#include <string>
#include <vector>

namespace completion {

struct Candidate {
    std::string value;
    std::string description;
};

/// Besides the candidates: let the shell complete file or directory names instead.
enum class Directive { none = 0, files = 1, directories = 2 };

struct Result {
    std::vector<Candidate> candidates;
    Directive directive = Directive::none;
};

/// The connected companies of the configuration directory (--config-dir's value, "" for the
/// search path): id as value, name as description.
using CompanyLister = std::function<std::vector<Candidate>(const std::string& config_dir)>;

/// The candidates for current after the complete words before it (the words after the
/// program name), each starting with current.
Result complete(const CommandSpec& root, const std::vector<std::string>& before, const std::string& current,
                const CompanyLister& companies);

/// The answer of `__complete`: one candidate a line ("value" or "value<TAB>description"),
/// then a line ":N" with the directive's number.
std::string render(const Result& result);

/// Reads `__complete`'s words: COUNT, then COUNT complete words, then the current word (the
/// empty word when absent, as some shells drop an empty argument). False when COUNT is not a
/// number or more than the words given.
bool read_request(const std::vector<std::string>& words, std::vector<std::string>& before, std::string& current);

/// The shells a script is made for, in the order help lists them.
const std::vector<std::string>& shells();
/// The completion script of that shell for the program, "" for another shell.
std::string script(const std::string& shell, const std::string& program);

} // namespace completion
