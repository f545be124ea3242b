// Finding one's way: help pages with examples and the files and environment, `help`, the
// shell completions run in real shells, and company list and status without the service.

#include "harness.hpp"

#include <ctime>
#include <regex>

namespace {

using e2e::RunResult;
using e2e::TempDir;

// Directory of the program under test. run_shell puts it on PATH, because the generated completion
// scripts call varmo back to ask for candidates.
std::string bin_dir() { return e2e::fs::path(e2e::VARMO_PROGRAM).parent_path().string(); }

// Runs a shell with `cwd` as its home and configuration root, so that neither the shell nor varmo
// picks up the settings of the user who runs the tests. Scripts sourced as ./script.bash and the
// relative conf directory also depend on this working directory.
RunResult run_shell(const std::string& shell, const std::vector<std::string>& args, const e2e::fs::path& cwd) {
    e2e::RunOptions opts;
    opts.cwd = cwd;
    // The build's directory comes first, so that an installed varmo cannot answer in its place.
    // The rest of PATH is kept for the shell's own tools. An unset PATH is a null pointer, which
    // must not be added to a std::string, hence the fallback.
    opts.env["PATH"] = bin_dir() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    opts.env["HOME"] = cwd.string();
    opts.env["XDG_CONFIG_HOME"] = (cwd / "xdg").string();
    // std::nullopt gives these variables no value at all, which is not the same as an empty
    // string. A value inherited from the caller could change which configuration varmo reads.
    for (const char* name : {"VARMOPATH", "VARMO_ENV", "VARMO_INSTALL"})
        opts.env[name] = std::nullopt;
    return e2e::run_program(shell, args, opts);
}

// Looks at the exact path given and does not search PATH: a shell installed elsewhere counts as
// absent, and its test is skipped.
bool have(const std::string& program) { return e2e::fs::exists(program); }

// The shells run the program by its name from PATH, which a varmo.exe under wine is not.
constexpr const char* SHELLS_CANNOT_RUN_THE_EXE = "the shells cannot run varmo.exe by its name";

// A company file refreshed `days` ago, with a lifetime of an hour.
std::string company_text(const std::string& id, const std::string& name, int days) {
    // The cast makes the product a time_t, as an int would overflow from 24856 days on. For 90
    // days the stamp lies 7776000 seconds back.
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm tm {};
    ::localtime_r(&when, &tm);
    // The stamp takes 16 characters and a terminating null. It has no seconds: a file written at
    // 14:05:50 says 14:05, so to a reader its token is already 50 seconds old.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &tm);
    return "{\n  \"access_token\": \"a\",\n  \"refresh_token\": \"r\",\n  \"expires\": \"3600\",\n"
           "  \"last_refresh_time\": \"" +
           std::string(stamp) + "\",\n  \"name\": \"" + name + "\",\n  \"intuit_company_id\": \"" + id + "\"\n}";
}

// Reads the stamp back from the text that was written, not from the clock, so that expected output
// stays right when a minute passes during a test. The text must hold the key as company_text
// writes it: nothing checks that it was found.
std::string stamp_of(const std::string& text) {
    // 22 is the length of the searched text, from the quote before the key to the quote that opens
    // the value, so `at` is the first digit of the year.
    const auto at = text.find("\"last_refresh_time\": \"") + 22;
    // 16 characters are the whole stamp, as in "2025-01-31 14:05".
    return text.substr(at, 16);
}

// Local calendar date `days` from now, in the form status prints. A token refreshed 90 days ago
// with 100 days to live is due on date_in(10), and one refreshed now on date_in(100).
std::string date_in(int days) {
    const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    std::tm tm {};
    ::localtime_r(&when, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    return date;
}

// Two companies beside the global file: 9341 (current, refreshed now) and 1234 (due: its
// refresh token lapses in 10 days).
struct TwoCompanies {
    // Declared first, so the directory exists before the constructor body writes into it, and it
    // lives as long as the fixture does. The two texts are kept as members so that tests can take
    // the stamps from them with stamp_of.
    TempDir dir;
    std::string fresh = company_text("9341453908059321", "Caf\\u00e9 Sandbox Co.", 0);
    std::string due = company_text("1234", "Due Ltd", 90);
    TwoCompanies() {
        // The id in the global file is what makes 9341453908059321 the current company: list marks
        // it True, and status without --company reports on it.
        dir.write("conf/varmo.json", e2e::global_config_text("9341453908059321"));
        dir.write("conf/9341453908059321.json", fresh);
        dir.write("conf/1234.json", due);
        // Like varmo.json, this is a .json file among the company files. The exact list outputs
        // below show that neither is taken for a company.
        dir.write("conf/varmo-install.json", "{}");
        // Modes are set outright after the files are written, so that the result does not depend
        // on the umask. This one is 0600, which status calls owner-only.
        e2e::fs::permissions(dir / "conf/9341453908059321.json",
                             e2e::fs::perms::owner_read | e2e::fs::perms::owner_write);
        // Mode 0640: one read bit for the group is enough for status to say "readable by others"
        // and to warn.
        e2e::fs::permissions(dir / "conf/1234.json",
                             e2e::fs::perms::owner_read | e2e::fs::perms::owner_write | e2e::fs::perms::group_read);
    }
};

// Asks for each page in both ways and compares the whole output, so a page cannot differ between
// -h and help. The list is written out by hand: a new command is covered only once it is added
// here.
TEST(Help, EveryCommandEndsWithExamplesAndHelpPrintsTheSame) {
    TempDir dir;
    const std::vector<std::vector<std::string>> commands = {{"activate"},
                                                            {"company"},
                                                            {"company", "connect"},
                                                            {"company", "disconnect"},
                                                            {"company", "refresh"},
                                                            {"company", "switch"},
                                                            {"company", "userinfo"},
                                                            {"company", "list"},
                                                            {"company", "status"},
                                                            {"completion"},
                                                            {"delete"},
                                                            {"edit"},
                                                            {"get"},
                                                            {"inactivate"},
                                                            {"new"},
                                                            {"print"},
                                                            {"quickstart"},
                                                            {"report"},
                                                            {"select"},
                                                            {"void"},
                                                            {"help"}};
    for (const auto& words : commands) {
        // For {"company", "switch"} the two command lines are `company switch -h` and `help
        // company switch`.
        std::vector<std::string> dash_h = words, help = {"help"};
        dash_h.push_back("-h");
        help.insert(help.end(), words.begin(), words.end());
        SCOPED_TRACE(help.back());
        const RunResult a = e2e::run_varmo(dash_h, {.cwd = dir.path()});
        const RunResult b = e2e::run_varmo(help, {.cwd = dir.path()});
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(a.out, b.out);
        // The heading must be followed at once by an indented varmo command line. The assertion
        // after it stops the test here, because the next search starts from this position.
        const auto examples = a.out.find("\nExamples:\n  varmo ");
        ASSERT_NE(examples, std::string::npos) << a.out;
        // The heading with its two line breaks is 11 characters long, and the line break before
        // the first example is the last of them, at offset 10. A search from offset 12 therefore
        // cannot find the first example again and needs a second one.
        EXPECT_NE(a.out.find("\n  varmo ", examples + 12), std::string::npos) << "at least two examples";
        const std::string end = "\n\nCopyright (c) 2026 the varmo developers\n";
        // std::min keeps the start of the substring from wrapping below zero when the output is
        // shorter than the ending. The short output is then compared whole and shown in the
        // failure.
        EXPECT_EQ(a.out.substr(a.out.size() - std::min(a.out.size(), end.size())), end);
    }
    const RunResult top = e2e::run_varmo({"help"}, {.cwd = dir.path()});
    EXPECT_EQ(top.out, e2e::run_varmo({"-h"}, {.cwd = dir.path()}).out);
    for (const char* name :
         {"\nFiles and environment:\n", "  varmo.json ", "  <realmId>.json ", "  varmo-install.json ",
          "  VARMO_INSTALL ", "  VARMO_ENV ", "  VARMOPATH ", "\nExamples:\n"})
        EXPECT_NE(top.out.find(name), std::string::npos) << name;

    // A word that is no command is a usage error: status 2, the message on standard error and
    // nothing on standard output, where a page would be expected.
    const RunResult unknown = e2e::run_varmo({"help", "bogus"}, {.cwd = dir.path()});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("unknown command: bogus"), std::string::npos);
}

#ifdef VARMO_DOCS_DIR
TEST(Help, TheManualPageHoldsEveryHelpPage) {
    // A page that cannot be read becomes an empty string, which fails the .TH check below instead
    // of throwing.
    const std::string page = TempDir::read_file(std::string(VARMO_DOCS_DIR) + "/varmo.1").value_or("");
    // rfind with position 0 tries only the very start, so this tests for a prefix without
    // searching the page.
    ASSERT_EQ(page.rfind(".TH VARMO 1 ", 0), 0u) << page.substr(0, 200);
    for (const char* part : {"\n.SH NAME\nvarmo \\- command line interface for QuickBooks Online\n",
                             "\n.SH DESCRIPTION\n", "\nFiles and environment:\n", "\n.SS \"varmo get\"\n",
                             "\n.SS \"varmo company switch\"\n", "\n.SS \"varmo company status\"\n",
                             "\n.SS \"varmo completion\"\n", "\n  varmo select invoice --where \"Balance > 0\"\n"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    // Every line of help text is guarded: none starts a request by accident.
    for (const std::string& line : e2e::lines(page)) {
        // To roff, a line that begins with a dot or an apostrophe is a request and not text. Such
        // a help line would vanish from the page or change its layout, so only the requests named
        // below may begin that way.
        if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
        EXPECT_TRUE(line.rfind(".TH ", 0) == 0 || line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0 ||
                    line == ".nf" || line == ".fi" || line.rfind(".B ", 0) == 0)
            << line;
    }
    // Where groff is installed it reads the page as well: -ww turns on all its warnings and -z
    // drops the formatted output, so an empty standard error means that it had nothing to complain
    // about.
    if (have("/usr/bin/groff")) {
        TempDir dir;
        const RunResult r = e2e::run_program("/usr/bin/groff",
                                             {"-man", "-Tutf8", "-ww", "-z", std::string(VARMO_DOCS_DIR) + "/varmo.1"},
                                             {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}
#endif

// Completions of bash, fish and zsh for a few command lines (the word at the cursor last).
struct CompletionCase {
    // The words after the program's name. An empty last word means that the cursor stands after a
    // space with nothing typed yet.
    std::vector<std::string> words;
    // In no particular order, as the tests sort both sides before they compare. An empty list
    // means that nothing may be offered.
    std::vector<std::string> expected;
};

// Shared by the bash, fish and zsh tests, which must all give the same candidates. The words are
// pasted into single-quoted shell text, so they must not hold an apostrophe. The cases with
// --config-dir conf need the directory that TwoCompanies sets up.
const std::vector<CompletionCase>& completion_cases() {
    static const std::vector<CompletionCase> cases = {
        {{"comp"}, {"company", "completion"}},
        {{"company", "s"}, {"switch", "status"}},
        {{"--config-dir", "conf", "company", "switch", ""}, {"1234", "9341453908059321"}},
        {{"--config-dir", "conf", "company", "status", "--company", "9"}, {"9341453908059321"}},
        {{"get", "inv"}, {"invoice"}},
        {{"report", "pld", "b"}, {"bom", "boy"}},
        {{"report", "pl", "last"}, {"lastmonth", "lastquarter", "lastyear"}},
        {{"report", "bs", "boy", "th"}, {"thismonth", "thisquarter"}},
        {{"report", "Profit"}, {"ProfitAndLoss", "ProfitAndLossDetail"}},
        {{"--form"}, {"--format"}},
        {{"completion", "p"}, {"powershell"}},
        {{"select", "invoice", "--w"}, {"--where"}},
        // A top-level option after the command word, which the parser moves before it.
        {{"select", "invoice", "--format", "js"}, {"json", "jsonl"}},
        // --param's value is no date: the shorthands belong to the positional dates.
        {{"report", "pl", "--param", ""}, {}},
    };
    return cases;
}

// Reduces a shell's output to bare candidates: "1234\tDue Ltd" becomes "1234", and a line without
// a tab stays whole. Empty lines are dropped because printf prints one when COMPREPLY is empty,
// and that must compare equal to an empty expected list.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : e2e::lines(text))
        if (!line.empty()) out.push_back(line.substr(0, line.find('\t')));
    std::sort(out.begin(), out.end());
    return out;
}

// Plays the part of interactive bash: it sources the generated script, fills in the variables that
// bash sets before it calls a completion function, calls the function and prints what it left in
// COMPREPLY.
TEST(Completion, BashCompletesFromTheParser) {
    if (e2e::WINE) GTEST_SKIP() << SHELLS_CANNOT_RUN_THE_EXE;
    TwoCompanies setup;
    setup.dir.write("script.bash", e2e::run_varmo({"completion", "bash"}, {.cwd = setup.dir.path()}).out);
    // A copy, because the cases added below hold only for the way bash splits words.
    std::vector<CompletionCase> cases = completion_cases();
    // bash splits "--format=j" into three words.
    cases.push_back({{"--format", "=", "j"}, {"json", "jsonl"}});
    // With nothing typed after the equals sign, each format is offered.
    cases.push_back({{"--format", "="}, {"csv", "json", "tsv", "rfc4180", "jsonl", "xlsx"}});
    for (const CompletionCase& k : cases) {
        std::string words = "varmo";
        for (const std::string& w : k.words)
            words += " '" + w + "'";
        // COMP_CWORD counts from 0 with varmo as word 0, so the number of words after it is the
        // index of the last one. {"company", "s"} gives COMP_WORDS=(varmo 'company' 's') and
        // COMP_CWORD=2.
        const std::string program = "source ./script.bash; COMP_WORDS=(" + words +
                                    "); COMP_CWORD=" + std::to_string(k.words.size()) +
                                    "; _varmo_completion; printf '%s\\n' \"${COMPREPLY[@]}\"";
        SCOPED_TRACE(words);
        const RunResult r = run_shell("/bin/bash", {"--norc", "-c", program}, setup.dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = k.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted_lines(r.out), expected) << r.err;
    }
}

// fish needs no imitation of its state: `complete -C` takes a command line as text and prints the
// candidates for its end.
TEST(Completion, FishCompletesFromTheParser) {
    if (e2e::WINE) GTEST_SKIP() << SHELLS_CANNOT_RUN_THE_EXE;
    if (!have("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
    TwoCompanies setup;
    setup.dir.write("script.fish", e2e::run_varmo({"completion", "fish"}, {.cwd = setup.dir.path()}).out);
    std::vector<CompletionCase> cases = completion_cases();
    // fish keeps --format=j as one word, so each candidate must repeat the option in front of the
    // value. bash completes the value alone.
    cases.push_back({{"--format=j"}, {"--format=json", "--format=jsonl"}});
    for (const CompletionCase& k : cases) {
        std::string line = "varmo";
        // The words are joined without quotes, since the whole line goes into single quotes later.
        // An empty last word adds just a space, which tells fish that a new word begins: "varmo
        // report pl --param " asks for the value and not for the option.
        for (const std::string& w : k.words)
            line += " " + (w.empty() ? std::string() : w);
        SCOPED_TRACE(line);
        const RunResult r =
            run_shell("/usr/bin/fish", {"--no-config", "-c", "source ./script.fish; complete -C '" + line + "'"},
                      setup.dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = k.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted_lines(r.out), expected) << r.out << r.err;
    }
    // Descriptions come along: the company's name beside its id.
    const RunResult r =
        run_shell("/usr/bin/fish",
                  {"--no-config", "-c", "source ./script.fish; complete -C 'varmo --config-dir conf company switch 1'"},
                  setup.dir.path());
    // Compared as raw output, because sorted_lines would cut off the description that this check
    // is about.
    EXPECT_EQ(r.out, "1234\tDue Ltd\n");
}

TEST(Completion, ZshScriptAsksTheProgramAndDescribes) {
    if (e2e::WINE) GTEST_SKIP() << SHELLS_CANNOT_RUN_THE_EXE;
    if (!have("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
    TwoCompanies setup;
    // The file is sourced below, which must define the function _varmo, and the test then calls it
    // by that name.
    setup.dir.write("_varmo", e2e::run_varmo({"completion", "zsh"}, {.cwd = setup.dir.path()}).out);
    // The completion system's functions are stood in for, so the script runs outside a
    // completion widget: _describe prints what it would offer.
    const std::string stubs = "compdef() { :; }; _describe() { print -rl -- \"${(@P)${@[-1]}}\"; };"
                              " _files() { print -r -- \"_files $*\"; };";
    for (const CompletionCase& k : completion_cases()) {
        // zsh counts words from 1, so varmo is word 1 and CURRENT is one more than the number of
        // words after it. {"company", "s"} gives CURRENT=3, where bash has COMP_CWORD=2.
        std::string words = "varmo";
        for (const std::string& w : k.words)
            words += " '" + w + "'";
        SCOPED_TRACE(words);
        const RunResult r = run_shell("/usr/bin/zsh",
                                      {"-f", "-c",
                                       stubs + " source ./_varmo; words=(" + words +
                                           "); CURRENT=" + std::to_string(k.words.size() + 1) + "; _varmo"},
                                      setup.dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // zsh's _describe takes entries as value:description, so the candidate ends at the first
        // colon. sorted_lines cuts at a tab and would leave the description on.
        std::vector<std::string> got;
        // The stand-in _describe prints an empty line for no candidates.
        for (const std::string& line : e2e::lines(r.out))
            if (!line.empty()) got.push_back(line.substr(0, line.find(':')));
        std::sort(got.begin(), got.end());
        std::vector<std::string> expected = k.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << r.out;
    }
    const RunResult files = run_shell(
        "/usr/bin/zsh", {"-f", "-c", stubs + " source ./_varmo; words=(varmo new invoice ''); CURRENT=4; _varmo"},
        setup.dir.path());
    EXPECT_EQ(files.out, "_files \n");
    const RunResult dirs = run_shell(
        "/usr/bin/zsh", {"-f", "-c", stubs + " source ./_varmo; words=(varmo --config-dir ''); CURRENT=3; _varmo"},
        setup.dir.path());
    // -/ limits _files to directories, which is all that --config-dir can use.
    EXPECT_EQ(dirs.out, "_files -/\n");
}

// What `__complete` answers, as the parser reads the same words: an option is what the prefix
// rule makes of it (--o is --order in select, and nothing in get, where only --output starts
// so and that is matched only in full), and a request it cannot read is no candidates, status 0.
TEST(Completion, AnswersAsTheParserReadsTheWords) {
    TempDir dir;
    // The first word is the number of words before the cursor, which is also the index of the word
    // to complete: in {"3", "select", "invoice", "--output", ""} three words come before the empty
    // one.
    const struct {
        std::vector<std::string> words;
        // Candidates come one to a line, with a tab before any description, then a closing line
        // with a colon and a number. In these cases it is :1 where the value of --output or -o is
        // being typed, which is a file name, and :0 elsewhere.
        std::string out;
    } cases[] = {
        {{"3", "select", "invoice", "--output", ""}, ":1\n"},
        {{"3", "select", "invoice", "-o", "x"}, ":1\n"},
        {{"3", "select", "invoice", "--o", ""}, ":0\n"},
        {{"4", "get", "invoice", "130", "--o", ""}, ":0\n"},
        {{"2", "get", "invoice", "--ou"},
         "--output\tWrite the results to FILE (replaced only when complete; - is standard output)\n:0\n"},
        {{"3", "get", "invoice", "-v", "--fiel"}, "--fields\tWhich fields to list\n:0\n"},
        {{"2", "get", "invoice", "--fields=a"}, "--fields=all\n:0\n"},
        {{"99999999999999999999", "get"}, ":0\n"},
        {{"5", "get", "invoice"}, ":0\n"},
        {{"-1", "get"}, ":0\n"},
        {{"x"}, ":0\n"},
        {{}, ":0\n"},
    };
    // The last cases are requests that cannot be read: a number too large for 64 bits, an index
    // past the last word, a negative one, one that is no number, and no words at all. Each still
    // gets a clean ":0" and status 0, so a keystroke never brings up an error.
    for (const auto& k : cases) {
        std::vector<std::string> args {"__complete"};
        args.insert(args.end(), k.words.begin(), k.words.end());
        const RunResult r = e2e::run_varmo(args, {.cwd = dir.path()});
        SCOPED_TRACE(::testing::PrintToString(k.words));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, "");
    }
    // Asking for the script of an unknown shell is an ordinary command and not a completion
    // request, so here the mistake is reported, with status 2.
    const RunResult shell = e2e::run_varmo({"completion", "tcsh"}, {.cwd = dir.path()});
    EXPECT_EQ(shell.status, 2);
    EXPECT_TRUE(shell.err.ends_with("error: shell: tcsh not in {bash,zsh,fish,powershell}\n"
                                    "the shells are bash, zsh, fish and powershell\n"))
        << shell.err;
}

// A company file may be named anything: only a realm id (1-32 digits) is offered, so that a
// name the shell would run or split never reaches the command line; a company's name with
// control characters is shown on one line.
TEST(Completion, OffersOnlyCompanyIdsTheShellTakesWhole) {
    if (e2e::WINE) GTEST_SKIP() << SHELLS_CANNOT_RUN_THE_EXE;
    TwoCompanies setup;
    // The name is a command substitution. If any step evaluated it, a file PWNED would appear in
    // the working directory, which is checked below. The id inside the file is a good one, so it
    // must be the file's name that decides.
    setup.dir.write("conf/$(touch PWNED).json", company_text("1111", "Pwned", 0));
    // Printed as it is, this name would fall apart into two lines, and 12 would pass for an id.
    setup.dir.write("conf/12\n34.json", company_text("5555", "Split", 0));
    // 33 digits, one more than an id may have.
    setup.dir.write("conf/123456789012345678901234567890123.json", company_text("7777", "Too long", 0));
    // JSON escapes for a line break and an escape character, so the decoded name holds both. The
    // file's own name is a proper id and must still be offered.
    setup.dir.write("conf/4321.json", company_text("4321", "Two\\nlines \\u001b[31mred", 0));
    setup.dir.write("script.bash", e2e::run_varmo({"completion", "bash"}, {.cwd = setup.dir.path()}).out);
    // Counted from 0, varmo is word 0 and the empty word after switch is word 5.
    const std::string program = "source ./script.bash; COMP_WORDS=(varmo --config-dir conf company switch ''); "
                                "COMP_CWORD=5; _varmo_completion; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const RunResult r = run_shell("/bin/bash", {"--norc", "-c", program}, setup.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted_lines(r.out), (std::vector<std::string> {"1234", "4321", "9341453908059321"}));
    // Neither listing the candidates nor filling COMPREPLY may have run the name.
    EXPECT_FALSE(e2e::fs::exists(setup.dir / "PWNED"));
    // Asks the program directly, as bash shows no descriptions. The line break and the escape
    // character each become a space, which is why two spaces stand before [31m: one was in the
    // name already.
    const RunResult raw = e2e::run_varmo({"__complete", "4", "--config-dir", "conf", "company", "switch", "43"},
                                         {.cwd = setup.dir.path()});
    EXPECT_EQ(raw.out, "4321\tTwo lines  [31mred\n:0\n");
}

// The PowerShell script parsed by tree-sitter's PowerShell grammar (tests/tools/powershell,
// which scripts/install-deps --test installs from the npm registry): no syntax error.
TEST(Completion, PowerShellScriptParses) {
    const std::string tool = std::string(VARMO_TESTDATA_DIR) + "/../tools/powershell";
    // Needs both node and the installed grammar; with either missing the test is skipped and does
    // not fail.
    if (!have("/usr/bin/node") || !e2e::fs::exists(tool + "/node_modules/web-tree-sitter"))
        GTEST_SKIP() << "no PowerShell parser: scripts/install-deps --test";
    TempDir dir;
    dir.write("varmo.ps1", e2e::run_varmo({"completion", "powershell"}, {.cwd = dir.path()}).out);
    // The check itself fails on a broken script, so that a parser that accepts anything shows.
    dir.write("broken.ps1", "foreach ($line in $lines {\n    'x'\n");
    // Liftoff only: V8's optimising compiler would spend 10 s on the grammar before node ends.
    const RunResult good =
        e2e::run_program("/usr/bin/node", {"--liftoff-only", tool + "/check.cjs", "varmo.ps1"}, {.cwd = dir.path()});
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_EQ(good.out, "");
    const RunResult bad =
        e2e::run_program("/usr/bin/node", {"--liftoff-only", tool + "/check.cjs", "broken.ps1"}, {.cwd = dir.path()});
    // broken.ps1 closes neither the parenthesis nor the brace of its foreach, so the same check
    // must reject it.
    EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
}

// No PowerShell for Debian: the script is checked by a tokenizer of PowerShell's quoting and
// grouping (strings, here-strings, comments, the backtick escape) for balance, and for the
// completer's registration.
TEST(Completion, PowerShellScriptIsWellFormed) {
    TempDir dir;
    const std::string script = e2e::run_varmo({"completion", "powershell"}, {.cwd = dir.path()}).out;
    ASSERT_NE(script.find("Register-ArgumentCompleter -Native -CommandName 'varmo', 'varmo.exe' -ScriptBlock {"),
              std::string::npos);
    // The call that carries the protocol of `__complete`: the number of words before the cursor,
    // those words, then the word being completed.
    EXPECT_NE(script.find("& $program __complete $before.Count @before $wordToComplete"), std::string::npos);
    // The brackets still open, innermost last.
    std::string stack;
    // Each branch that consumes more than one character leaves i on the last of them, and ++i then
    // steps past it. Brackets inside comments and strings are thus never seen by the branches that
    // count them.
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (c == '#') {
            // A comment runs to the end of its line. If it is the last line and has no line break,
            // the scan ends here and the stack is still checked below.
            i = script.find('\n', i);
            if (i == std::string::npos) break;
        } else if (c == '`') {
            // The escaped character is skipped, so an escaped quote opens no string and an escaped
            // bracket is not counted.
            ++i;
        } else if (c == '\'') {
            // The backtick means nothing between single quotes, so the next quote ends the string.
            // A doubled quote, as in 'it''s', reads as two strings side by side, which leaves the
            // balance the same.
            const size_t end = script.find('\'', i + 1);
            ASSERT_NE(end, std::string::npos) << "unterminated '...' at " << i;
            // A quote left open would pair with the next one further down and turn the rest inside
            // out. Allowing no line break within a string reports it near the place where it
            // began.
            ASSERT_EQ(script.substr(i, end - i).find('\n'), std::string::npos) << "string across lines at " << i;
            i = end;
        } else if (c == '"') {
            size_t end = i + 1;
            // A backtick takes the next character with it: in "a`"b" the scan goes from a to the
            // backtick, jumps over the escaped quote to b and stops at the last quote. A backtick
            // at the very end can carry `end` past the size, which the check below also catches.
            while (end < script.size() && script[end] != '"')
                end += script[end] == '`' ? 2 : 1;
            ASSERT_LT(end, script.size()) << "unterminated \"...\" at " << i;
            i = end;
        } else if (c == '{' || c == '(' || c == '[') {
            stack += c;
        } else if (c == '}' || c == ')' || c == ']') {
            ASSERT_FALSE(stack.empty()) << "unbalanced " << c << " at " << i;
            const char open = stack.back();
            // The kinds must match as well as the counts: "([)]" has as many closers as openers
            // and still fails at the parenthesis.
            ASSERT_TRUE((open == '{' && c == '}') || (open == '(' && c == ')') || (open == '[' && c == ']'))
                << open << " closed by " << c << " at " << i;
            stack.pop_back();
        }
    }
    // Openers that were never closed are left over. Comparing the text itself shows in the failure
    // which ones they are.
    EXPECT_EQ(stack, "");
}

TEST(CompanyListAndStatus, ReadTheConfigurationDirectoryOnly) {
    TwoCompanies setup;
    // Puts --config-dir conf in front of the arguments. The path is relative to the working
    // directory, so messages can be compared with a plain "conf" in them.
    const auto varmo = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--config-dir", "conf"};
        all.insert(all.end(), args.begin(), args.end());
        return e2e::run_varmo(all, {.cwd = setup.dir.path()});
    };
    const RunResult list = varmo({"company", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_EQ(list.out, "1234\tDue Ltd\tFalse\t" + stamp_of(setup.due) +
                            "\n9341453908059321\tCaf\xc3\xa9 Sandbox Co.\tTrue\t" + stamp_of(setup.fresh) + "\n");
    const RunResult json = varmo({"--format", "json", "company", "list"});
    EXPECT_NE(json.out.find("{\"intuit_company_id\": \"1234\", \"name\": \"Due Ltd\", \"current\": false, "
                            "\"last_refresh_time\": \"" +
                            stamp_of(setup.due) + "\"}"),
              std::string::npos)
        << json.out;

    const RunResult current = varmo({"company", "status"});
    EXPECT_EQ(current.status, 0);
    EXPECT_EQ(current.err, "");
    const std::vector<std::string> lines = e2e::lines(current.out);
    // An assertion and not an expectation, since the checks below index into the lines.
    ASSERT_EQ(lines.size(), 5u) << current.out;
    EXPECT_EQ(lines[0], "Company:        9341453908059321 (Caf\xc3\xa9 Sandbox Co.)");
    EXPECT_EQ(lines[1], "File:           " + e2e::shown_path("conf/9341453908059321.json") + " (owner-only)");
    EXPECT_EQ(lines[2], "Environment:    production (VARMO_ENV not set)");
    // The time stamp holds minutes only: the token is up to a minute older than written.
    EXPECT_TRUE(lines[3] == "Access token:   expires in 59 minutes (refreshed " + stamp_of(setup.fresh) + ")" ||
                lines[3] == "Access token:   expires in 58 minutes (refreshed " + stamp_of(setup.fresh) + ")")
        << lines[3];
    // The same minute-stamp: up to a minute old, and a lone second is "1 second".
    const std::string head = "Refresh token:  ";
    const std::string tail = " old, must be used by " + date_in(100) + " (it lapses 100 days after its last use)";
    // The length is tested first: only when the line is longer than both parts together can they
    // not overlap, and only then is the length given to substr below not negative. The && that
    // follows skips substr when this is false.
    const bool framed =
        lines[4].size() > head.size() + tail.size() && lines[4].starts_with(head) && lines[4].ends_with(tail);
    EXPECT_TRUE(framed && std::regex_match(lines[4].substr(head.size(), lines[4].size() - head.size() - tail.size()),
                                           std::regex("[0-9]+ seconds|1 second|1 minute")))
        << lines[4];

    const RunResult due = varmo({"company", "status", "--company", "1234"});
    EXPECT_EQ(due.status, 0);
    EXPECT_NE(due.out.find("File:           " + e2e::shown_path("conf/1234.json") + " (readable by others)\n"),
              std::string::npos)
        << due.out;
    EXPECT_NE(due.out.find("Access token:   expired; the next command refreshes it"), std::string::npos);
    // The file was refreshed 90 days ago and the token lasts 100 days from then, which leaves the
    // date 10 days from now.
    EXPECT_NE(due.out.find("Refresh token:  90 days old, must be used by " + date_in(10)), std::string::npos);
    // Both warnings go to standard error, so the report itself stays unmixed. The date is 10 days
    // ahead but the text says 9: the stamp dropped its seconds, so slightly less than ten full
    // days remain and the count is rounded down.
    EXPECT_EQ(due.err, "Warning: conf/1234.json can be read or written by other users, and it holds the company's "
                       "tokens; make it owner-only with: chmod 600 conf/1234.json\n"
                       "Warning: the refresh token of company 1234 must be used by " +
                           date_in(10) + " (in 9 days), or the company connected again\n");

    // A company without a file ends with status 104, and the message names the file and the
    // directory that were searched.
    const RunResult missing = varmo({"company", "status", "--company", "777"});
    EXPECT_EQ(missing.status, 104);
    EXPECT_EQ(missing.err, "Aborting because:\nNo company file 777.json in conf\n");
    // --company is a new option: no prefix of it is accepted.
    EXPECT_EQ(varmo({"company", "status", "--comp", "1234"}).status, 2);
}

// Every format, as the record commands write it: list one record per company, status one
// record for its company (the lines stay csv's and tsv's from the configuration).
TEST(CompanyListAndStatus, EveryFormatHoldsTheRecords) {
    TwoCompanies setup;
    const auto varmo = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--config-dir", "conf"};
        all.insert(all.end(), args.begin(), args.end());
        return e2e::run_varmo(all, {.cwd = setup.dir.path()});
    };
    const std::string due = stamp_of(setup.due), fresh = stamp_of(setup.fresh);
    // The cases show where the formats differ. rfc4180 writes its header unasked, ends lines with
    // CR LF and has lowercase booleans. csv needs --header, quotes its strings, puts a space after
    // each comma and writes True and False. jsonl is one object to a line, without spaces.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--format", "rfc4180", "company", "list"},
         "intuit_company_id,name,current,last_refresh_time\r\n1234,Due Ltd,false," + due +
             "\r\n9341453908059321,Caf\xc3\xa9 Sandbox Co.,true," + fresh + "\r\n"},
        {{"--format", "jsonl", "company", "list"},
         "{\"intuit_company_id\":\"1234\",\"name\":\"Due Ltd\",\"current\":false,\"last_refresh_time\":\"" + due +
             "\"}\n{\"intuit_company_id\":\"9341453908059321\",\"name\":\"Caf\xc3\xa9 Sandbox Co.\",\"current\":true,"
             "\"last_refresh_time\":\"" +
             fresh + "\"}\n"},
        {{"--format", "csv", "company", "list", "--header"},
         "\"intuit_company_id\", \"name\", \"current\", \"last_refresh_time\"\n\"1234\", \"Due Ltd\", False, \"" + due +
             "\"\n\"9341453908059321\", \"Caf\xc3\xa9 Sandbox Co.\", True, \"" + fresh + "\"\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = varmo(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }

    // status: one record, whichever format is asked for.
    const RunResult json = varmo({"--format", "json", "company", "status", "--company", "1234"});
    // Stops before the parse, which would throw on the output of a failed command.
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(json.out);
    EXPECT_EQ(record["intuit_company_id"], "1234");
    EXPECT_EQ(record["file"], e2e::shown_path("conf/1234.json"));
    EXPECT_EQ(record["owner_only"], false);
    EXPECT_EQ(record["environment"], "production");
    EXPECT_EQ(record["last_refresh_time"], due);
    // The token ran out almost 90 days ago, and the count stops at 0 instead of going negative.
    EXPECT_EQ(record["access_token_seconds_left"], 0);
    EXPECT_EQ(record["refresh_token_use_by"], date_in(10));
    // The warning is given in this format too, but on standard error, so standard output remains a
    // single JSON document that can be parsed.
    EXPECT_NE(json.err.find("must be used by " + date_in(10)), std::string::npos) << json.err;
    const RunResult tsv = varmo({"--format", "tsv", "company", "status", "--header"});
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    const std::vector<std::string> rows = e2e::lines(tsv.out);
    ASSERT_EQ(rows.size(), 2u) << tsv.out;
    EXPECT_EQ(rows[0], "intuit_company_id\tname\tfile\towner_only\tenvironment\tvarmo_env\tlast_refresh_time\t"
                       "access_token_seconds_left\trefresh_token_use_by");
    // Only the id and the name are compared.
    EXPECT_EQ(rows[1].rfind("9341453908059321\tCaf\xc3\xa9 Sandbox Co.\t", 0), 0u) << rows[1];

    // A workbook: to a pipe as elsewhere (a zip: "PK"); into a file it holds the rows.
    const RunResult piped = varmo({"--format", "xlsx", "company", "list"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, 2), "PK");
    const RunResult book = varmo({"--format", "xlsx", "company", "list", "-o", "companies.xlsx"});
    ASSERT_EQ(book.status, 0) << book.err;
    const std::string python = e2e::fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Only the working directory is set, so that the script finds companies.xlsx by its bare name.
    e2e::RunOptions in_dir;
    in_dir.cwd = setup.dir.path();
    const RunResult read = e2e::run_program(python,
                                            {"-c", "import openpyxl\n"
                                                   "ws = openpyxl.load_workbook('companies.xlsx').active\n"
                                                   "print(ws.title, [c.value for c in ws['A']], ws['C3'].value)\n"},
                                            in_dir);
    // Reading the workbook takes Python with openpyxl. Where either is missing the script fails
    // and the contents go unchecked, though the file must still have been written with status 0.
    if (read.status == 0) {
        // The quotes show that the ids are text cells. As a number, 9341453908059321 lies above
        // 2^53, where a double no longer holds every integer, and its last digit would change. C3
        // is the `current` column of the second company, below the header and 1234.
        EXPECT_EQ(read.out, "Companies ['intuit_company_id', '1234', '9341453908059321'] True\n");
    }
}

} // namespace
