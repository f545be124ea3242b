// The program's spine as a user meets it: version and help without any configuration, the
// configuration search and its failures, the missing command, the log and the clipboard.

#include "harness.hpp"

namespace {

using namespace e2e;

// The smallest company file these tests need. They save it as default.json, the name varmo derives
// from the company "default" in the global configuration. No test here gets as far as a request,
// so the token values are never sent.
const std::string COMPANY_FILE =
    "{\n  \"access_token\": \"a\",\n  \"refresh_token\": \"r\",\n  \"expires\": \"3600\",\n"
    "  \"last_refresh_time\": \"2026-01-01 10:00\",\n  \"name\": \"Acme\"\n}";

// Crosses the four values of VARMO_ENV with the three spellings, twelve runs in a directory
// without any configuration, and compares the whole text, so an extra word or a warning on
// standard error fails it.
TEST(Spine, VersionAndHelpNeedNoConfiguration) {
    TempDir dir;
    struct Case {
        std::optional<std::string> varmo_env;
        std::string version;
    };
    // nullopt leaves VARMO_ENV unset. The match is exact: only "development" adds the suffix,
    // while a capital letter or a trailing space gives the plain "0.83".
    const Case cases[] = {
        {std::nullopt, "0.83"}, {"development", "0.83 development"}, {"Development", "0.83"}, {"development ", "0.83"}};
    // A lone --version (or its prefix) is answered before the parser is built, with other
    // words through the parser: the same text either way.
    const std::vector<std::vector<std::string>> spellings = {{"--version"}, {"--vers"}, {"-v", "--version"}};
    for (const Case& c : cases)
        for (const auto& words : spellings) {
            RunResult r = run_varmo(words, {.cwd = dir.path(), .env = {{"VARMO_ENV", c.varmo_env}}});
            EXPECT_EQ(r.status, 0) << words[0];
            EXPECT_EQ(r.out, "varmo " + c.version + " - Copyright (c) 2026 the varmo developers\n") << words[0];
            EXPECT_EQ(r.err, "") << words[0];
        }
    RunResult help = run_varmo({"-h"}, {.cwd = dir.path()});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Commands:"), std::string::npos);
    EXPECT_EQ(help.err, "");
    // The thirteen runs share one directory, so this single check shows that neither version nor
    // help started a log.
    EXPECT_FALSE(fs::exists(dir / "varmo.log"));
}

TEST(Spine, MissingGlobalConfigurationNamesTheSearchPath) {
    TempDir dir;
    // VARMOPATH is set but empty, which still takes a place in the list: it is the nothing between
    // the two semicolons of ";;" expected below.
    RunResult r = run_varmo({"get", "invoice", "5"}, {.cwd = dir.path(), .env = {{"VARMOPATH", ""}}});
    EXPECT_EQ(r.status, 102);
    const auto err = lines(r.err);
    // Stops the test here when lines are missing, as the indexes up to 4 below would read past the
    // end.
    ASSERT_EQ(err.size(), 5u) << r.err;
    EXPECT_EQ(err[0], "Aborting because:");
    EXPECT_EQ(err[1], "Could not find configuration file varmo.json");
    const std::string bin_dir = shown_path(fs::path(VARMO_PROGRAM).parent_path());
    const std::string bin_etc = shown_path(fs::path(VARMO_PROGRAM).parent_path() / "etc");
    // Under wine only the two lines holding paths are left unchecked; the count and the other
    // three lines still hold.
    if (!e2e::WINE) {
        // The per-user home comes last; the added line names the places and the ways to name another.
        const std::string home = e2e::NO_CONFIG_HOME + "/varmo";
        EXPECT_EQ(err[2], "We searched the following directories: .;./etc;" + bin_dir + ";" + bin_etc + ";;" + home);
        EXPECT_EQ(err[3], "varmo looks in . and ./etc, the program's directory and its etc, VARMOPATH when set, then "
                          "the per-user home " +
                              home + " ('varmo quickstart --home' writes there); --config-dir DIR searches DIR alone");
    }
    EXPECT_EQ(err[4], "You may wish to run 'varmo quickstart' to create or recreate the global configuration file");
    EXPECT_EQ(r.out, "");
}

// The current directory holds a complete configuration that would load, so a search that still
// looked there first would not fail this way. The message about other.json proves that
// conf/varmo.json was read, and the list "conf" that the company file is sought there alone too.
TEST(Spine, ConfigDirReplacesTheSearchPath) {
    TempDir dir;
    dir.write("varmo.json", global_config_text());
    dir.write("default.json", COMPANY_FILE);
    dir.write("conf/varmo.json", global_config_text("other"));
    RunResult r = run_varmo({"--config-dir", "conf"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 102);
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 4u) << r.err;
    EXPECT_EQ(err[1], "Could not find configuration file other.json");
    EXPECT_EQ(err[2], "We searched the following directories: conf");
    EXPECT_EQ(err[3], "You may wish to run 'varmo company connect' to create this company file");
}

TEST(Spine, MissingCommandPrintsIdentityAndLogs) {
    TempDir dir;
    dir.write("etc/varmo.json", global_config_text());
    dir.write("etc/default.json", COMPANY_FILE);
    // No words at all and a command group without its subcommand must end the same way.
    for (const std::vector<std::string>& words : {std::vector<std::string> {}, std::vector<std::string> {"company"}}) {
        RunResult r = run_varmo(words, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 103);
        EXPECT_EQ(r.out, "varmo 0.83 - Copyright (c) 2026 the varmo developers\nMissing command, use -h for help\n");
    }
    const auto log = lines(read_text(dir, "varmo.log"));
    // Each of the two runs appends a start line and an arguments line to the same log, 2 x 2 = 4;
    // a log truncated at start would hold 2.
    ASSERT_EQ(log.size(), 4u);
    // The comparison begins at offset 14, past the prefix that stands before the level.
    EXPECT_EQ(log[0].substr(14), " info varmo started");
    EXPECT_EQ(log[1].substr(14, 17), " info Arguments: ");
    EXPECT_NE(log[1].find("clipboard=false"), std::string::npos) << log[1];

    // With --clipboard the two lines are captured and, the code being 103, never copied.
    RunResult quiet = run_varmo({"--clipboard"}, {.cwd = dir.path()});
    EXPECT_EQ(quiet.status, 103);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(Spine, LogLevelErrorWritesOnlyTheStartLine) {
    TempDir dir;
    // The last two arguments name the log file and its level, so the log is read from run.log
    // below, not varmo.log.
    dir.write("varmo.json", global_config_text("default", "essential", "tsv", "run.log", "error"));
    dir.write("default.json", COMPANY_FILE);
    run_varmo({}, {.cwd = dir.path()});
    const auto log = lines(read_text(dir, "run.log"));
    // The start line is written although it is marked info and the level is error; the arguments
    // line, also info, is dropped.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(14), " info varmo started");
}

// No command is given either, so a status of 103 would mean the command was checked first; 102
// shows that the configuration is parsed before it. The failed run leaves no log under the default
// name.
TEST(Spine, InvalidConfigurationFailsBeforeTheMissingCommand) {
    TempDir dir;
    dir.write("varmo.json", "{\"format\": \"CSV\"}");
    RunResult r = run_varmo({}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 102);
    // at() throws when standard error has fewer than two lines, which fails the test instead of
    // reading past the end.
    EXPECT_EQ(lines(r.err).at(1), "Error when parsing program configuration:");
    EXPECT_FALSE(fs::exists(dir / "varmo.log"));
}

} // namespace
