/*
 * Works out what to offer at the cursor by replaying the words already typed against the option
 * model, and carries the answer to the shell as plain text. A shell script calls the program with
 * a word count and the words; read_request splits them, complete walks the levels and picks
 * candidates, and render writes them with a closing directive line. The script reads that last
 * line first, to choose between the candidates and the shell's own path completion. The replay has
 * to agree with the parser on prefixes, values and top-level options, because one word read
 * differently shifts the meaning of those after it.
 */
#include "cli/completion.hpp"

#include <algorithm>
#include <charconv>

namespace completion {

namespace {

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The option of the level that a long word ("--form") selects by the parser's prefix rule:
// spelled in full, or the one option of the first release it is a prefix of.
const CommandSpec::Option* long_option(const CommandSpec& level, const std::string& word) {
    if (!starts_with(word, "--")) return nullptr;
    // The two lists grow in step, one entry for each long name, so an index that match_long
    // returns for names also finds the option in owners.
    std::vector<cli::LongName> names;
    std::vector<const CommandSpec::Option*> owners;
    for (const CommandSpec::Option& opt : level.options)
        for (const std::string& n : opt.names)
            if (starts_with(n, "--")) {
                names.push_back({n.substr(2), opt.full_only});
                owners.push_back(&opt);
            }
    const cli::LongMatch match = cli::match_long(names, std::string_view(word).substr(2));
    // No fit and several fits both give nullptr: an ambiguous prefix counts as unknown, and
    // complete() then expects no value after it.
    return match.fits.size() == 1 ? owners[match.fits.front()] : nullptr;
}

const CommandSpec::Option* short_option(const CommandSpec& level, char letter) {
    for (const CommandSpec::Option& opt : level.options)
        for (const std::string& n : opt.names)
            if (n.size() == 2 && n[0] == '-' && n[1] == letter) return &opt;
    return nullptr;
}

// Lets the callers leave the top level's help and version out after a command word, both when
// reading words and when offering names.
bool is_help_or_version(const CommandSpec::Option& opt) {
    for (const std::string& n : opt.names)
        if (n == "--help" || n == "--version") return true;
    return false;
}

// A top-level option given after the command word, which the parser moves before it: a long
// name spelled in full, or a short flag that takes no value (-v).
const CommandSpec::Option* top_level_option(const CommandSpec& root, const std::string& word) {
    for (const CommandSpec::Option& opt : root.options) {
        if (is_help_or_version(opt)) continue;
        for (const std::string& n : opt.names) {
            // Equality, not a prefix: after a command word "--format" reaches the top-level
            // option, while "--form" does not.
            if (starts_with(word, "--") && n == word) return &opt;
            // Options that take a value are passed over here, so a short match from this function
            // never makes complete() wait for one.
            if (!starts_with(word, "--") && n.size() == 2 && word.size() > 1 && n[1] == word[1] && !opt.takes_value)
                return &opt;
        }
    }
    return nullptr;
}

// A realm id: 1 to 32 digits, the only company candidate the shell is handed (a file name in
// the configuration directory may hold anything).
bool is_company_id(const std::string& text) {
    return !text.empty() && text.size() <= 32 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A candidate the shell can take as one word: no control character (a line feed would make
// two candidates, an escape would steer the terminal).
bool one_word(const std::string& text) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative,
    // compare below 0x20 and be taken for control characters.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool is_config_dir(const CommandSpec::Option* opt) {
    for (const std::string& n : opt->names)
        if (n == "--config-dir") return true;
    return false;
}

// The pointers borrow lists owned by the CommandSpec, so a Values must not outlive it. Null means
// there is no such list, as for the suggestions of an option.
struct Values {
    const std::vector<std::string>* choices = nullptr;
    const std::vector<std::string>* suggestions = nullptr;
    ValueHint hint = ValueHint::none;
};

// Builds the answer for one value. prefix is the part of the current word that stays in front of
// the value: for "--format=js" it is "--format=" and typed is "js", so a choice "json" becomes
// "--format=json" and is kept. For a value that is a word of its own, prefix is empty.
Result offer(const Values& values, const std::string& prefix, const std::string& typed, const std::string& config_dir,
             const CompanyLister& companies) {
    Result result;
    if (values.hint == ValueHint::file) result.directive = Directive::files;
    if (values.hint == ValueHint::directory) result.directive = Directive::directories;
    // The lister may be an empty std::function, which would throw when called, so it is tested
    // first.
    if (values.hint == ValueHint::company && companies)
        for (Candidate& c : companies(config_dir))
            if (is_company_id(c.value)) result.candidates.push_back({prefix + c.value, c.description});
    for (const auto* list : {values.choices, values.suggestions})
        if (list)
            for (const std::string& v : *list)
                result.candidates.push_back({prefix + v, ""});
    // One filter runs after all the sources, so none of them has to look at what was typed. The
    // directive stays set even when no candidate is left.
    std::vector<Candidate> kept;
    for (Candidate& c : result.candidates)
        if (starts_with(c.value, prefix + typed)) kept.push_back(std::move(c));
    result.candidates = std::move(kept);
    return result;
}

} // namespace

// Replays before while tracking the level reached, the index of the next positional argument,
// whether "--" ended the options, and an option still waiting for its value. These then decide
// what current can be, tested in this order: a pending value, an option, a command word, a
// positional argument.
Result complete(const CommandSpec& root, const std::vector<std::string>& before, const std::string& current,
                const CompanyLister& companies) {
    const CommandSpec* level = &root;
    size_t positional = 0;
    bool options_done = false;
    const CommandSpec::Option* pending = nullptr;
    std::string config_dir;
    for (const std::string& word : before) {
        // Must come before the other tests: the word after an option that takes a value is that
        // value whatever it looks like, even "--" or the name of a command.
        if (pending) {
            if (is_config_dir(pending)) config_dir = word;
            pending = nullptr;
            continue;
        }
        if (!options_done && word == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && starts_with(word, "--")) {
            // Without "=" eq is npos and substr(0, eq) is the whole word. With it the value is
            // already here, so nothing is left pending: "--config-dir=/x" sets config_dir to "/x"
            // at once, while a bare "--config-dir" takes it from the next word.
            const size_t eq = word.find('=');
            const CommandSpec::Option* opt = long_option(*level, word.substr(0, eq));
            // The level's own options win; the top-level ones are a fallback for words below the
            // root.
            if (!opt && level != &root) opt = top_level_option(root, word.substr(0, eq));
            if (opt && opt->takes_value && eq == std::string::npos) pending = opt;
            if (opt && eq != std::string::npos && is_config_dir(opt)) config_dir = word.substr(eq + 1);
            continue;
        }
        if (!options_done && word.size() > 1 && word[0] == '-') {
            // In a group of short flags only the last one can take the next word as its value, so
            // "-vx" is looked up on the level by its "x".
            const CommandSpec::Option* opt = short_option(*level, word.back());
            if (!opt && level != &root) opt = top_level_option(root, word);
            if (opt && opt->takes_value) pending = opt;
            continue;
        }
        // Command words count only before the first positional argument. A word that names no
        // sub-level falls through and is treated as a positional argument.
        if (!level->commands.empty() && positional == 0) {
            if (const CommandSpec* sub = level->find(word)) {
                level = sub;
                continue;
            }
        }
        // Moves to the next positional argument but stays on a last one that takes many words:
        // with two arguments, the second many, three words take the index from 0 to 1, 1 and 1.
        // After a last argument that takes a single word the index equals the size, and nothing
        // more is offered.
        if (positional + 1 < level->positionals.size() ||
            (positional < level->positionals.size() && !level->positionals[positional].many))
            ++positional;
    }

    if (pending) return offer({&pending->choices, nullptr, pending->hint}, "", current, config_dir, companies);
    // After "--" a word with a leading dash is an ordinary argument, so it skips this branch.
    if (!options_done && starts_with(current, "-")) {
        const size_t eq = current.find('=');
        if (eq != std::string::npos) {
            const CommandSpec::Option* opt = long_option(*level, current.substr(0, eq));
            if (!opt && level != &root) opt = top_level_option(root, current.substr(0, eq));
            // An unknown name or a flag has no value to complete; the empty Result also keeps the
            // shell from listing files.
            if (!opt || !opt->takes_value) return {};
            return offer({&opt->choices, nullptr, opt->hint}, current.substr(0, eq + 1), current.substr(eq + 1),
                         config_dir, companies);
        }
        Result result;
        // Offers names by plain prefix, full_only ones included, since the completed word is
        // spelled in full anyway. The known test keeps a name shared by the level and the top
        // level from appearing twice; the level's help text wins because its options are added
        // first.
        const auto add = [&](const CommandSpec::Option& opt) {
            for (const std::string& n : opt.names) {
                const bool known = std::any_of(result.candidates.begin(), result.candidates.end(),
                                               [&n](const Candidate& c) { return c.value == n; });
                // Short names are offered only while current is a lone "-"; from the second
                // character on, only long names can still be completed.
                if (!known && starts_with(n, current) && (starts_with(n, "--") || current.size() < 2))
                    result.candidates.push_back({n, opt.help});
            }
        };
        for (const CommandSpec::Option& opt : level->options)
            add(opt);
        // The top-level options work after the command word too, spelled in full.
        if (level != &root)
            for (const CommandSpec::Option& opt : root.options)
                if (!is_help_or_version(opt)) add(opt);
        return result;
    }
    // The same condition as in the loop above, so what is offered here is what the replay would
    // accept as a command word. It returns even when no name fits, so the level's positional
    // arguments are not offered in this place.
    if (!level->commands.empty() && positional == 0) {
        Result result;
        for (const CommandSpec& sub : level->commands)
            if (starts_with(sub.name, current)) result.candidates.push_back({sub.name, sub.help});
        return result;
    }
    if (positional < level->positionals.size()) {
        const CommandSpec::Positional& p = level->positionals[positional];
        return offer({&p.choices, &p.suggestions, p.hint}, "", current, config_dir, companies);
    }
    return {};
}

std::string render(const Result& result) {
    std::string out;
    for (const Candidate& c : result.candidates) {
        // A value with a control character is dropped whole, because changing it would insert a
        // different word. A description is only shown, so its control characters become spaces,
        // which also keeps a tab or line feed from breaking the line format.
        if (!one_word(c.value)) continue;
        out += c.value;
        if (!c.description.empty()) {
            std::string description = c.description;
            for (char& ch : description)
                if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
            out += '\t' + description;
        }
        out += '\n';
    }
    // Written even without candidates, so an empty result is ":0" and the scripts can take the
    // last line as the directive.
    out += ":" + std::to_string(static_cast<int>(result.directive)) + "\n";
    return out;
}

// For the words "2", "a", "b", "c" this gives before = a, b and current = c; words after that are
// ignored. On false, before and current are left as they were.
bool read_request(const std::vector<std::string>& words, std::vector<std::string>& before, std::string& current) {
    if (words.empty()) return false;
    size_t count = 0;
    const std::string& text = words[0];
    // count is unsigned, so from_chars refuses "-1", and it reports a number too large for size_t.
    // Comparing end with the end of the text refuses trailing characters, as in "2x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
    // words is not empty here, so the subtraction cannot wrap, and this bound keeps the iterators
    // below inside the vector.
    if (count > words.size() - 1) return false;
    before.assign(words.begin() + 1, words.begin() + 1 + static_cast<long>(count));
    current = count + 1 < words.size() ? words[count + 1] : std::string();
    return true;
}

// The names must match the spellings script() compares, or a listed shell would get no script.
const std::vector<std::string>& shells() {
    static const std::vector<std::string> list = {"bash", "zsh", "fish", "powershell"};
    return list;
}

namespace {

// Each script asks `PROGRAM __complete` and hands the answer to the shell; PROGRAM stands for
// the program's name.
constexpr const char* BASH = R"(# bash completion for PROGRAM (generated by `PROGRAM completion bash`)
_PROGRAM_completion() {
    local i word
    local -a joined=()
    # COMP_WORDS splits "--format=json" at "=": join such words again.
    for ((i = 1; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((${#joined[@]} > 0)) && [[ $word == "=" || ${joined[-1]} == *= ]]; then
            joined[-1]+=$word
        else
            joined+=("$word")
        fi
    done
    ((${#joined[@]} > 0)) || joined=("")
    local cur=${joined[-1]} value=${joined[-1]}
    [[ $cur == -*=* ]] && value=${cur#*=}
    local -a lines
    mapfile -t lines < <(command "${COMP_WORDS[0]}" __complete $((${#joined[@]} - 1)) "${joined[@]}" 2>/dev/null)
    ((${#lines[@]} > 0)) || return 0
    local directive=${lines[-1]#:}
    unset 'lines[-1]'
    COMPREPLY=()
    case $directive in
    1) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$value"); return 0 ;;
    2) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$value"); return 0 ;;
    esac
    local line
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        line=${line%%$'\t'*}
        [[ $cur == -*=* ]] && line=${line#*=}
        # Inserted as the shell reads it: quoted where it holds what bash would expand.
        printf -v line '%q' "$line"
        COMPREPLY+=("$line")
    done
    return 0
}
complete -F _PROGRAM_completion PROGRAM
)";

// CURRENT counts from 1 and includes the program, hence the 2 taken off: at the third word, one
// complete word and the current one are sent. Colons inside a value are escaped because _describe
// splits value from description at the first plain colon. The ending runs the function when the
// file is autoloaded and registers it when it is sourced.
constexpr const char* ZSH = R"(#compdef PROGRAM
# zsh completion for PROGRAM (generated by `PROGRAM completion zsh`)
_PROGRAM() {
    local -a lines candidates
    local line directive
    lines=("${(@f)$(command ${words[1]} __complete $((CURRENT - 2)) "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    (( ${#lines} > 0 )) || return 1
    directive=${lines[-1]#:}
    lines=("${(@)lines[1,-2]}")
    case $directive in
    1) _files; return ;;
    2) _files -/; return ;;
    esac
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        if [[ $line == *$'\t'* ]]; then
            candidates+=("${${line%%$'\t'*}//:/\\:}:${line#*$'\t'}")
        else
            candidates+=("${line//:/\\:}")
        fi
    done
    _describe -t values PROGRAM candidates
}
if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _PROGRAM "$@"
else
    compdef _PROGRAM PROGRAM
fi
)";

// The program's own name is removed from words before they are counted, since COUNT covers only
// the words after it. Candidate lines are printed unchanged because fish itself reads a tab as the
// start of the description.
constexpr const char* FISH = R"(# fish completion for PROGRAM (generated by `PROGRAM completion fish`)
function __PROGRAM_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l program $words[1]
    set -e words[1]
    set -l lines (command $program __complete (count $words) $words $current 2>/dev/null)
    test (count $lines) -gt 0; or return
    set -l directive (string replace -- ':' '' $lines[-1])
    set -e lines[-1]
    switch $directive
        case 1
            __fish_complete_path $current
        case 2
            __fish_complete_directories $current
        case '*'
            printf '%s\n' $lines
    end
end
complete -c PROGRAM -f -a '(__PROGRAM_complete)'
)";

// The elements before the cursor include the word being typed, so it is taken off before and sent
// separately: for "PROGRAM select --wh", before is just "select" and COUNT is 1. The loop meets
// the directive line too and skips it by its leading colon.
constexpr const char* POWERSHELL = R"(# PowerShell completion for PROGRAM (generated by `PROGRAM completion powershell`)
Register-ArgumentCompleter -Native -CommandName 'PROGRAM', 'PROGRAM.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = @()
    foreach ($element in $commandAst.CommandElements) {
        if ($element.Extent.StartOffset -ge $cursorPosition) { break }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $words += $element.Value
        } else {
            $words += $element.Extent.Text
        }
    }
    $program = $words[0]
    $before = @()
    if ($words.Count -gt 1) { $before = @($words[1..($words.Count - 1)]) }
    # The word at the cursor is passed on its own, after the complete words.
    if ($wordToComplete -ne '' -and $before.Count -gt 0) {
        if ($before.Count -eq 1) { $before = @() } else { $before = @($before[0..($before.Count - 2)]) }
    }
    $lines = @(& $program __complete $before.Count @before $wordToComplete 2>$null)
    if ($lines.Count -eq 0) { return }
    $directive = $lines[-1].TrimStart(':')
    # Files and folders: PowerShell's own path completion takes over when nothing is returned.
    if ($directive -ne '0') { return }
    foreach ($line in $lines[0..($lines.Count - 1)]) {
        if ($line -eq '' -or $line.StartsWith(':')) { continue }
        $parts = $line -split "`t", 2
        $value = $parts[0]
        $description = if ($parts.Count -gt 1) { $parts[1] } else { $value }
        # Inserted as PowerShell reads it: a value beyond plain word characters goes in quotes.
        $text = if ($value -match '^[\w.:=/+-]+$') { $value } else { "'" + ($value -replace "'", "''") + "'" }
        [System.Management.Automation.CompletionResult]::new($text, $value, 'ParameterValue', $description)
    }
}
)";

} // namespace

std::string script(const std::string& shell, const std::string& program) {
    std::string text = shell == "bash"         ? BASH
                       : shell == "zsh"        ? ZSH
                       : shell == "fish"       ? FISH
                       : shell == "powershell" ? POWERSHELL
                                               : "";
    // The search resumes behind the inserted name, so a program name that itself contains
    // "PROGRAM" is not replaced again without end. The 7 is the length of "PROGRAM"; the match is
    // case-sensitive, which leaves $program in the scripts alone.
    for (size_t pos = text.find("PROGRAM"); pos != std::string::npos; pos = text.find("PROGRAM", pos + program.size()))
        text.replace(pos, 7, program);
    return text;
}

} // namespace completion
