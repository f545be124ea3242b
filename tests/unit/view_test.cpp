/*
 * Checks the console view from outside: what it logs, prints and captures, and how it turns
 * command lines into arguments. The log tests lean on one rule: entries are held in memory until
 * logging starts, then go to the log file. The command line tests go through a helper that runs a
 * fresh view with both output streams captured and gathers exit code, arguments and text into one
 * result. Tables of word lists then state which lines are accepted, which end with code 2, and
 * what is said about them.
 */
#include "commands/base.hpp"
#include "views.hpp"

#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;

// Returns the types of the entries that debug, info and warn leave behind at the given level.
// Logging is never started here, so the entries stay in the view, where they can be counted.
std::vector<std::string> types_made(const std::string& level) {
    VarmoConsoleView view("varmo", "0.83", "c");
    view.set_loglevel(level);
    // Counted after set_loglevel, because changing the level can itself log a debug entry, which
    // must not show up among the types returned.
    const size_t before = view.log_entries().size();
    view.debug("d");
    view.info("i");
    view.warn("w");
    std::vector<std::string> types;
    for (size_t i = before; i < view.log_entries().size(); ++i)
        types.push_back(view.log_entries()[i].type);
    return types;
}

// Each level names its own set of types. At "info" a warning is dropped, while at "warn" both info
// and warn are kept, so a plain comparison of severities would fail the first expectation. At
// "error" none of the three is kept.
TEST(ViewLog, LevelsAreNotALadder) {
    EXPECT_EQ(types_made("info"), (std::vector<std::string> {"info"}));
    EXPECT_EQ(types_made("warn"), (std::vector<std::string> {"info", "warn"}));
    EXPECT_EQ(types_made("debug"), (std::vector<std::string> {"debug", "info", "warn"}));
    EXPECT_EQ(types_made("error"), (std::vector<std::string> {}));
}

class ViewLogFile : public testing::Test {
protected:
    // Reads the whole file afresh on each call. The tests call it while the view is still alive,
    // so an entry has to reach the file as it is logged, not when the view is destroyed. A file
    // that cannot be opened gives an empty string.
    std::string log_text() {
        std::ifstream in(dir / "varmo.log");
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Must stay declared before dir: members are initialised in declaration order, and dir takes
    // its value from temp.path().
    test_support::TempDir temp {"varmo-view"};
    fs::path dir = temp.path();
};

// Starting the log writes the held entries first, in the order they were made, and then its own
// "Started logging" line. An entry's time is fixed when it is logged, not when it is written,
// which is why the first entry is given a time of its own.
TEST_F(ViewLogFile, HeldEntriesKeepTheirTimeAndOrder) {
    VarmoConsoleView view("varmo", "0.83", "c");
    view.log("info", "varmo started", "07/04 13:05:09");
    view.set_logfile((dir / "varmo.log").string());
    view.set_loglevel("debug");
    view.start_logging();
    view.info("after");
    const std::string text = log_text();
    std::istringstream lines(text);
    std::string first, second, third, fourth;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    std::getline(lines, fourth);
    EXPECT_EQ(first, "07/04 13:05:09 info varmo started");
    // The time takes 14 characters, as in "07/04 13:05:09", and a space follows, so the type
    // begins at index 15. Cutting there leaves out the part that depends on the clock.
    EXPECT_EQ(second.substr(15), "debug Set log level to debug");
    EXPECT_EQ(third.substr(15), "debug Started logging debug to " + (dir / "varmo.log").string());
    EXPECT_EQ(fourth.substr(15), "info after");
    // Nothing is held any more: the earlier entries were emptied out when logging started, and
    // "after" went to the file without being kept in memory.
    EXPECT_TRUE(view.log_entries().empty());
}

// The level is applied when an entry is made, not when it is written. "varmo started" was accepted
// before the level became "error", so it still reaches the file.
TEST_F(ViewLogFile, HeldEntriesAreWrittenEvenAtLevelError) {
    VarmoConsoleView view("varmo", "0.83", "c");
    view.info("varmo started");
    view.set_logfile((dir / "varmo.log").string());
    view.set_loglevel("error");
    view.start_logging();
    view.info("dropped");
    // Compares all the text after the first time stamp, so it also proves that neither "dropped"
    // nor the view's own debug messages about the level and the start were written.
    EXPECT_EQ(log_text().substr(15), "info varmo started\n");
}

TEST_F(ViewLogFile, UnwritableLogWarnsOnceAndGoesOn) {
    VarmoConsoleView view("varmo", "0.83", "c");
    // The directory "missing" is never created, so the log file cannot be opened.
    view.set_logfile((dir / "missing" / "varmo.log").string());
    testing::internal::CaptureStderr();
    view.start_logging();
    view.info("one");
    view.info("two");
    const std::string err = testing::internal::GetCapturedStderr();
    // One newline across the start and both info calls means that the failure is reported a single
    // time and that later entries neither repeat it nor throw.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("varmo.log"), std::string::npos);
}

// The header is written on each call, even when there are no texts to follow it.
TEST(ViewAbort, WritesHeaderAndEachText) {
    VarmoConsoleView view("varmo", "0.83", "c");
    testing::internal::CaptureStderr();
    view.abort(std::vector<std::string> {"a", "b", "c"});
    view.abort(std::vector<std::string> {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Aborting because:\na\nb\nc\nAborting because:\n");
    // Each line written to stderr is logged as an entry too: two headers and three texts make
    // five.
    EXPECT_EQ(view.log_entries().size(), 5u);
}

// While the clipboard flag is set, show keeps its text off stdout. The flag is read on each call,
// so clearing it brings printing back at once, and the final "d\n" shows that the texts captured
// earlier are not printed late.
TEST(ViewClipboard, ShowIsCapturedUnderClipboardOnly) {
    VarmoConsoleView view("varmo", "0.83", "c");
    view.args.set("clipboard", true);
    testing::internal::CaptureStdout();
    view.show("a");
    view.show("b\nc");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    view.args.set("clipboard", false);
    testing::internal::CaptureStdout();
    view.show("d");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "d\n");
}

// ---- the command line ---------------------------------------------------------------------

struct Parsed {
    int code = -1; // -1: parsed; else the code the parser ended with
    Args args;
    std::string out, err;
};

// Splits at newlines. A newline at the end adds no empty last element, so "a\nb\n" gives two
// lines, and empty text gives none. The counts in the did-you-mean test depend on this.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Runs one command line through a new view, so nothing carries over between calls. With
// chosen_alone the view also gets the installer that builds just the chosen command's parser;
// otherwise that installer is empty and the whole parser is used.
Parsed parse(const std::vector<std::string>& words, bool chosen_alone = false) {
    Parsed result;
    VarmoConsoleView view("varmo", "0.83", "Copyright c");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        view.get_args(words, commands::install_all, chosen_alone ? commands::install_chosen : ChosenInstaller());
        // Reached only when get_args returns. After a ParseExit the arguments stay
        // default-constructed, so a test has to check the code before it reads them.
        result.args = view.args;
    } catch (const ParseExit& exit) {
        result.code = exit.code;
    }
    // Fetching the text also ends the capture. Both streams must be fetched on the ParseExit path
    // as well, since GoogleTest allows one capture per stream at a time and the next parse starts
    // new ones.
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// A usage error has three marks: code 2, the word "error" on stderr, and an empty stdout, so that
// a script reading the output never takes the message for data.
TEST(CommandLine, UsageErrorsEndWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"get", "invoice", "5", "--form", "csv"}, // abbreviated top-level option after the command word
        {"get", "invoice", "5", "--dry-run"},     // not an option of get
        {"edit", "invoice", "5", "{}", "--dry"},  // a new option is matched only in full
        {"--format", "xml", "get", "invoice", "5"},
        {"--fields", "some", "get", "invoice", "5"},
        {"--ver"},                           // ambiguous prefix
        {"query", "select * from customer"}, // not a command word
        {"get", "invoice"},                  // missing id
        {"print", "payment", "1", "x.pdf"},  // entity outside print's choices
        {"delete", "journalentry", "1"},
        {"void", "transfer", "1"},
        {"activate", "invoice", "1"},
        {"select", "invoice", "--max", "ten"},
        {"report", "profitandloss"},
        {"report", "PL"},
        {"bogus"},
    };
    for (const auto& words : cases) {
        Parsed p = parse(words);
        EXPECT_EQ(p.code, 2) << words.front();
        EXPECT_NE(p.err.find("error"), std::string::npos) << words.front();
        EXPECT_EQ(p.out, "") << words.front();
    }
}

TEST(CommandLine, AcceptedLinesAndTheirMembers) {
    // Before the command word, an unambiguous beginning of a top-level option is enough: "--form"
    // stands for --format and "--clip" for --clipboard. "-vv" counts as two.
    Parsed p = parse({"--form=json", "-vv", "--clip", "get", "invoice", "5"});
    ASSERT_EQ(p.code, -1) << p.err;
    EXPECT_EQ(p.args.text("format"), "json");
    EXPECT_EQ(p.args.get("verbose"), 2);
    EXPECT_TRUE(p.args.flag("clipboard"));
    // An option that was not given is null rather than an empty string, which keeps "not given"
    // apart from "given as empty".
    EXPECT_TRUE(p.args.get("fields").is_null());
    EXPECT_EQ(p.args.text("entity"), "invoice");
    EXPECT_EQ(p.args.text("id"), "5");
    EXPECT_TRUE(static_cast<bool>(p.args.func));
    EXPECT_EQ(p.args.which, "get");

    Parsed select = parse({"select", "invoice", "--where", "Balance > 0", "--max=3"});
    ASSERT_EQ(select.code, -1) << select.err;
    EXPECT_EQ(select.args.text("where"), "Balance > 0");
    EXPECT_EQ(select.args.get("max"), 3);
    EXPECT_TRUE(select.args.get("start").is_null());
    EXPECT_TRUE(select.args.get("order").is_null());

    Parsed connect = parse({"company", "connect", "--store"});
    ASSERT_EQ(connect.code, -1) << connect.err;
    EXPECT_TRUE(connect.args.flag("store_keys"));
    EXPECT_TRUE(static_cast<bool>(connect.args.func));
    // A subcommand of company sets func but leaves which empty, unlike get and quickstart, where
    // which holds the command word.
    EXPECT_FALSE(connect.args.which.has_value());

    Parsed company = parse({"company"});
    ASSERT_EQ(company.code, -1);
    // A group word without its subcommand, or no words at all, still parses. The unset func is how
    // the caller can tell that there is nothing to run.
    EXPECT_FALSE(static_cast<bool>(company.args.func));
    Parsed none = parse({});
    ASSERT_EQ(none.code, -1);
    EXPECT_FALSE(static_cast<bool>(none.args.func));

    Parsed quick = parse({"quickstart"});
    EXPECT_EQ(quick.args.which, "quickstart");

    Parsed report = parse({"report", "pl", "2021-01-01"});
    ASSERT_EQ(report.code, -1) << report.err;
    EXPECT_EQ(report.args.text("start_date"), "2021-01-01");
    EXPECT_TRUE(report.args.get("end_date").is_null());
    EXPECT_FALSE(report.args.flag("debug"));
}

// A top-level option may also follow the command word, but then only in full: the usage error test
// refuses "--form" in that place. Counts add up across both places and spellings, so "--verbose"
// with "-v" gives 2.
TEST(CommandLine, TopLevelOptionsAfterTheCommandWordWhenSpelledInFull) {
    struct Case {
        std::vector<std::string> words;
        std::string format, fields;
        int verbose; // 0: not given
    } cases[] = {
        {{"select", "customer", "--format", "csv"}, "csv", "", 0},
        {{"get", "invoice", "5", "--format=json", "--fields", "all", "-vv"}, "json", "all", 2},
        {{"--format", "tsv", "get", "invoice", "5", "--verbose", "-v"}, "tsv", "", 2},
        {{"company", "connect", "--format", "csv", "--store-keys"}, "csv", "", 0},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.words);
        ASSERT_EQ(p.code, -1) << c.words.front() << ": " << p.err;
        EXPECT_EQ(p.args.text("format"), c.format);
        EXPECT_EQ(p.args.text("fields"), c.fields);
        // The table's 0 stands for an option that was not given, so it is turned into a null value
        // here; comparing with the number 0 would not match.
        EXPECT_EQ(p.args.get("verbose"), c.verbose ? Args::Json(c.verbose) : Args::Json());
    }
    // The command's own option keeps precedence, and a value after "--" stays a value.
    Parsed where = parse({"select", "customer", "--where", "--format"});
    ASSERT_EQ(where.code, -1) << where.err;
    // "--format" follows an option that needs a value, so it becomes the text of --where and the
    // top-level format stays null.
    EXPECT_EQ(where.args.text("where"), "--format");
    EXPECT_TRUE(where.args.get("format").is_null());
    Parsed dashes = parse({"query", "--", "--format"});
    EXPECT_EQ(dashes.code, 2);

    // delete has a --dry-run of its own, which get refuses. A top-level option after it is still
    // recognised.
    Parsed dry = parse({"delete", "invoice", "5", "--dry-run", "--format", "json"});
    ASSERT_EQ(dry.code, -1) << dry.err;
    EXPECT_TRUE(dry.args.flag("dry_run"));
}

// An option added after the first release, without a word said, is matched only when spelled
// in full: it neither takes a prefix of its own nor makes the old prefixes ambiguous, and the
// option model that completion reads says the same.
TEST(CommandLine, OnlyTheFirstReleasesOptionsMayBeShortened) {
    // Adds two late options whose names begin like old ones: --orderly beside --order, and
    // --formal beside --format. install_all has to run first, because find looks up the select
    // command that it creates.
    const CommandInstaller install = [](ParserNode group) {
        commands::install_all(group);
        group.find({"select"}).add_flag("--orderly", "orderly", "an option added later");
        group.add_flag("--formal", "formal", "a top-level option added later");
    };
    // Like parse, but with the extended installer, and it hands back the view's arguments whatever
    // the code. Stdout is fetched only to end its capture.
    const auto run = [&install](const std::vector<std::string>& words) {
        VarmoConsoleView view("varmo", "0.83", "Copyright c");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int code = -1;
        try {
            view.get_args(words, install);
        } catch (const ParseExit& exit) {
            code = exit.code;
        }
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        return std::make_tuple(code, view.args, err);
    };
    // Both short forms fit an old and a new option: "--form" fits --format and --formal, "--ord"
    // fits --order and --orderly. They must go to the old ones without being called ambiguous.
    const auto [order, order_args, order_err] = run({"--form", "csv", "select", "invoice", "--ord", "Id"});
    ASSERT_EQ(order, -1) << order_err;
    EXPECT_EQ(order_args.text("order"), "Id");
    EXPECT_EQ(order_args.text("format"), "csv");
    EXPECT_FALSE(order_args.flag("orderly"));
    const auto [full, full_args, full_err] = run({"--formal", "select", "invoice", "--orderly"});
    ASSERT_EQ(full, -1) << full_err;
    EXPECT_TRUE(full_args.flag("orderly"));
    EXPECT_TRUE(full_args.flag("formal"));
    // "--orderl" fits only the new option, which takes no prefix, so it is an error. "--forma"
    // still fits the old --format and is accepted.
    EXPECT_EQ(std::get<0>(run({"select", "invoice", "--orderl"})), 2);
    EXPECT_EQ(std::get<1>(run({"--forma", "json", "select", "invoice"})).text("format"), "json");

    VarmoConsoleView view("varmo", "0.83", "Copyright c");
    const CommandSpec spec = view.describe(install);
    std::map<std::string, bool> full_only;
    // Keyed by each option's first spelling. The top-level options are entered second, so a name
    // found in both lists ends up with the top-level value.
    for (const CommandSpec::Option& opt : spec.find("select")->options)
        full_only[opt.names.front()] = opt.full_only;
    for (const CommandSpec::Option& opt : spec.options)
        full_only[opt.names.front()] = opt.full_only;
    EXPECT_EQ(full_only["--order"], false);
    EXPECT_EQ(full_only["--orderly"], true);
    EXPECT_EQ(full_only["--output"], true);
    EXPECT_EQ(full_only["--format"], false);
    EXPECT_EQ(full_only["--formal"], true);
    EXPECT_EQ(full_only["--trace"], true);
}

// The chosen command's parser built alone reads every line as the whole parser does, and
// whatever it would have to say (help, version, usage errors, did-you-mean) is said by the
// whole parser, byte for byte.
TEST(CommandLine, TheChosenCommandAloneParsesAsTheWholeParser) {
    // Besides plain lines, these put command words where they could mislead the choice of parser:
    // "get" straight after --config-dir, and "select" as an argument of get. The rest make the
    // parser speak: help, version, misspelt words, bad values and an empty line.
    const std::vector<std::vector<std::string>> lines = {
        {"--form=json", "-vv", "--clip", "get", "invoice", "5"},
        {"--config-dir", "get", "select", "invoice", "--o", "Id", "--max=3"},
        {"select", "invoice", "--format", "csv", "--all", "-o", "x.csv"},
        {"company", "connect", "--store"},
        {"company", "status", "--company", "93"},
        {"report", "pl", "boy", "--param", "a=b"},
        {"get", "invoice", "select"},
        {"get", "invoice", "1", "select"},
        {"get", "invoice", "5", "--form", "csv"},
        {"edit", "invoice", "5", "{}", "--dry"},
        {"get", "invoce", "5"},
        {"selct", "invoice"},
        {"select", "invoice", "--ma", "ten"},
        {"get", "-h"},
        {"company", "switch", "--help"},
        {"help", "get"},
        {"-v", "--version"},
        {"--ver"},
        {"completion", "tcsh"},
        {"get", "invoice", "5", "--", "x"},
        {"--format", "xml", "get", "invoice", "5"},
        {"report", "PL"},
        {},
    };
    for (const auto& words : lines) {
        const Parsed whole = parse(words);
        const Parsed alone = parse(words, true);
        // Prints the whole word list to name the failing case. words.front() would not do here,
        // because one of the lines is empty.
        const std::string line = ::testing::PrintToString(words);
        EXPECT_EQ(alone.code, whole.code) << line;
        EXPECT_EQ(alone.out, whole.out) << line;
        EXPECT_EQ(alone.err, whole.err) << line;
        // The rendered text compares all the argument values at once. which is compared
        // separately, and func only as set or unset.
        EXPECT_EQ(alone.args.render(), whole.args.render()) << line;
        EXPECT_EQ(alone.args.which, whole.args.which) << line;
        EXPECT_EQ(static_cast<bool>(alone.args.func), static_cast<bool>(whole.args.func)) << line;
    }
}

// A near miss adds a third line to the usual usage and error lines. Letter case counts as a
// misspelling, so "PL" is refused and "pl" suggested. Words with nothing close to them, and errors
// that are not about spelling, get no hint.
TEST(CommandLine, MisspeltWordsGetADidYouMeanLineAfterTheParsersTwo) {
    struct Case {
        std::vector<std::string> words;
        std::string hint; // "" when none
    } cases[] = {
        {{"selct", "customer"}, "did you mean select?"},
        {{"select", "customers"}, "did you mean customer?"},
        {{"report", "profitloss"}, "did you mean ProfitAndLoss?"},
        {{"report", "PL"}, "did you mean pl?"},
        {{"company", "swich", "1"}, "did you mean switch?"},
        {{"select", "invoice", "--mux", "3"}, "did you mean --max?"},
        {{"--formt", "csv", "get", "invoice", "1"}, "did you mean --format?"},
        {{"get", "invoice", "1", "--clipbord"}, "did you mean --clipboard?"},
        {{"x"}, ""},
        {{"get", "zzzzzz", "1"}, ""},
        {{"get", "invoice"}, ""}, // a missing argument: nothing to correct
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.words);
        EXPECT_EQ(p.code, 2) << c.words.front();
        const auto lines = text_lines(p.err);
        // Asserted, not just expected, since the lines are indexed below. Two lines without a
        // hint, three with one.
        ASSERT_EQ(lines.size(), c.hint.empty() ? 2u : 3u) << p.err;
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(lines[0].rfind("Usage: varmo", 0), 0u) << p.err;
        EXPECT_NE(lines[1].find(": error: "), std::string::npos) << p.err;
        if (!c.hint.empty()) {
            EXPECT_EQ(lines[2], c.hint);
        }
    }
}

// Help and version go to stdout and end with code 0, in contrast to usage errors, which use stderr
// and code 2.
TEST(CommandLine, HelpAndVersion) {
    Parsed version = parse({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "varmo 0.83 - Copyright c\n");

    Parsed help = parse({"-h"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Command line interface for QuickBooks Online"), std::string::npos);
    EXPECT_NE(help.out.find("Copyright c"), std::string::npos);
    size_t last = 0;
    for (const char* word : {"activate", "company", "delete", "edit", "get", "inactivate", "new", "print", "quickstart",
                             "report", "select", "void"}) {
        // Two spaces before the word and one after it pick out its entry in the command list, not
        // a mention inside other text. Each entry must then lie further on than the one before,
        // which fixes the order.
        size_t at = help.out.find(std::string("  ") + word + " ");
        ASSERT_NE(at, std::string::npos) << word;
        EXPECT_GT(at, last) << word << " out of registry order";
        last = at;
    }
    EXPECT_EQ(help.out.find("query"), std::string::npos);

    Parsed get_help = parse({"get", "-h"});
    EXPECT_EQ(get_help.code, 0);
    EXPECT_NE(get_help.out.find("Record id of the entity to process"), std::string::npos);
    Parsed switch_help = parse({"company", "switch", "-h"});
    EXPECT_NE(switch_help.out.find("Change current company configuration file"), std::string::npos);
}

// Each capital inside the name starts a new word and everything becomes lower case, so
// "CompanyUserInfo" gives "company user info".
TEST(CommandNames, DisplayNameFromClassName) {
    EXPECT_EQ(commands::BaseCommand::make_display_name("QuickStart"), "quick start");
    EXPECT_EQ(commands::BaseCommand::make_display_name("Company"), "company");
    EXPECT_EQ(commands::BaseCommand::make_display_name("CompanyUserInfo"), "company user info");
}

} // namespace
