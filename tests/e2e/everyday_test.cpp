// A day's work against varmo-sandbox as a bookkeeper who scripts does it: amounts as
// decimals, writes refused before they can hit the wrong record, messages that say why.
// What was sent is read back from the sandbox's request log.

#ifdef VARMO_SANDBOX_BIN

#include "sandbox_test.hpp"

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using e2e::RunResult;
using e2e::SandboxProcess;
using Json = nlohmann::ordered_json;

// The two escaped bytes are UTF-8 for é. A hex escape in C++ runs on for as long as hex digits
// follow, so the space after \xa9 is what ends it here. Keep that in mind when changing such
// literals: a letter from a to f straight after the escape would be swallowed.
const std::string COMPANY_NAME = "Caf\xc3\xa9 Sandbox Co.";

// The tests drive the real program through this fixture, then compare its exit status, its two
// output streams and the requests that reached the sandbox. The request log grows over a whole
// test, so a test that counts requests after an earlier run either calls clear_log first or counts
// both runs together.
class Everyday : public e2e::SandboxTest {
protected:
    // A missing input and an empty one are different things: nullopt leaves the input option
    // unset, while "" hands the program a standard input that ends at once. The test of the dash
    // argument relies on the second to get "no JSON text".
    RunResult varmo(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        return varmo_with(args, {.input = std::move(input)});
    }
};

// ---- amounts ----------------------------------------------------------------------------------

TEST_F(Everyday, AmountsPrintAsDecimalsInEveryFormat) {
    // The wire value is text, not a double, so that the reply carries exactly this spelling. The
    // printed form may differ: 1e16 comes out as 1e+16 and 0.00001 as 1e-05, while 100000000.0
    // keeps its plain digits and its trailing .0.
    struct Case {
        const char* wire; // as the service sends it
        const char* shown;
    } cases[] = {
        {"100000.0", "100000.0"},   {"200000.0", "200000.0"},
        {"1000000.0", "1000000.0"}, {"100000000.0", "100000000.0"},
        {"0.05", "0.05"},           {"1234567.89", "1234567.89"},
        {"1e16", "1e+16"},          {"0.00001", "1e-05"},
    };
    for (const Case& c : cases) {
        // The amount is spliced in without quotes, which makes it a JSON number. The time member
        // beside Customer belongs to the reply's envelope and must not show up in any of the
        // expected outputs.
        const std::string body = std::string(R"({"Customer": {"Id": "1", "FullyQualifiedName": "Amy", "Balance": )") +
                                 c.wire + "}, \"time\": \"2026-03-02T10:48:27.082-08:00\"}";
        for (const char* format : {"tsv", "csv", "json"}) {
            // Here the call is used with status 200 to plant a chosen reply, not to cause a
            // failure. It is armed again inside the inner loop because every format is a separate
            // run with a request of its own.
            sandbox->fail_next(API + "/customer/1", 200, body);
            RunResult r = varmo({"--format", format, "get", "customer", "1"});
            ASSERT_EQ(r.status, 0) << r.err;
            // Each format has its own quoting: tsv prints bare text between tabs, csv quotes the
            // strings and separates with a comma and a space, json keeps the member names. The
            // amount is unquoted in all three, so 0.05 ends the lines as 0.05, 0.05 and 0.05}.
            const std::string expected =
                std::string(format) == "tsv" ? std::string("1\tAmy\t") + c.shown + "\n"
                : std::string(format) == "csv"
                    ? std::string("\"1\", \"Amy\", ") + c.shown + "\n"
                    : std::string(R"({"Id": "1", "FullyQualifiedName": "Amy", "Balance": )") + c.shown + "}\n";
            EXPECT_EQ(r.out, expected) << c.wire << " " << format;
        }
    }
}

// ---- writes that cannot hit the wrong record ---------------------------------------------------

TEST_F(Everyday, EditRefusesAJsonNamingAnotherRecordAndSendsNothing) {
    // Id is given once as a string and once as a number, and both must lead to the same refusal. A
    // comparison that looked only at strings would let the second one through to record 9.
    for (const char* json :
         {R"({"Id":"3","SyncToken":"0","DisplayName":"Renamed"})", R"({"Id":3,"DisplayName":"Renamed"})"}) {
        RunResult r = varmo({"edit", "customer", "9", json});
        EXPECT_EQ(r.status, 103) << json;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Aborting because:\nThe JSON names Id 3, but the command edits id 9\n");
    }
    // The whole /v3/ log is checked and not just the POSTs, so the refusal must come before even
    // the read of customer 9. This has to stand before the accepted edits below, which do send
    // requests.
    EXPECT_TRUE(sandbox->request_log("/v3/").empty());

    // The same Id, or none, edits the record the command line names.
    for (const char* json : {R"({"Id":"2","DisplayName":"Renamed Blumen"})", R"({"Notes":"calls on Mondays"})"}) {
        RunResult r = varmo({"edit", "customer", "2", json});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Customer edited with id 2\n");
    }
    // One POST for each of the two accepted edits. The log was not cleared in this test, so the
    // count also covers the refused runs above.
    EXPECT_EQ(api_posts().size(), 2u);
}

TEST_F(Everyday, NewRefusesTheJsonOfAnExistingRecordAndSendsNothing) {
    // The JSON that the help suggests getting: every member of customer 6.
    RunResult got = varmo({"get", "--fields", "all", "--format", "json", "customer", "6"});
    ASSERT_EQ(got.status, 0) << got.err;
    // The get above has left its own read in the log; without clearing it, the check at the end
    // that nothing was sent would fail.
    sandbox->clear_log();
    RunResult r = varmo({"new", "customer", got.out});
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Aborting because:\nnew creates a record; the JSON holds Id 6: remove it, or use 'varmo edit "
                     "customer 6'\n");
    EXPECT_TRUE(sandbox->request_log("/v3/").empty());
}

// The JSON of new and edit is capped as the settings files are: a stream that never ends (the
// pipe of yes) and a file of NULs beyond the cap are refused with status 104, naming the cap,
// without being read whole; nothing is sent.
TEST_F(Everyday, TheJsonOfNewAndEditIsCappedAt16MiB) {
    {
        std::ofstream big(dir / "big.json", std::ios::binary);
        // Seeking to 16 * 1048576 + 1 = 16777217 and writing one byte there gives a file of
        // 16777218 bytes, two over the cap, without writing the rest, which reads back as NULs.
        // The enclosing block closes the stream, so the byte is on file before the program opens
        // it.
        big.seekp((std::streamoff(16) << 20) + 1);
        big.put('\0');
    }
    // The endless input cannot be passed as a string, so this case builds a shell pipeline by hand
    // from the program and its words. Each is wrapped in single quotes, which works only while
    // none of them contains a single quote.
    const auto [program, words] = e2e::varmo_command({"new", "customer", "-", "--dry-run"});
    // The shell reports the status of the last command in a pipeline, so the 104 expected below is
    // varmo's and not that of yes. Were the input read to its end, this run would never finish.
    std::string pipeline = "yes '{\"a\":1}' | '" + program + "'";
    for (const std::string& word : words)
        pipeline += " '" + word + "'";
    e2e::RunOptions opts;
    opts.cwd = dir.path();
    // This run does not go through varmo(), so it has to name the install file itself.
    opts.env["VARMO_INSTALL"] = install_file().string();
    struct Case {
        const char* what;
        RunResult result;
        std::string err;
    };
    // The three programs run here, while the array is being initialised and in the order written;
    // the loop below only compares what they returned. SCOPED_TRACE there names the case, since
    // the statuses and most of the messages are alike.
    const Case cases[] = {
        {"yes | new -", test_support::run_program("/bin/sh", {"-c", pipeline}, e2e::isolated(opts)),
         "Aborting because:\nError reading standard input: the JSON text is larger than 16 MiB\n"},
        {"new big.json", varmo({"new", "customer", "big.json"}),
         "Aborting because:\nCould not read file big.json: it is larger than 16 MiB\n"},
        {"edit big.json", varmo({"edit", "customer", "2", "big.json"}),
         "Aborting because:\nCould not read file big.json: it is larger than 16 MiB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.status, 104);
        EXPECT_EQ(e2e::lf_lines(c.result.err), c.err);
        EXPECT_EQ(c.result.out, "");
    }
    // Only writes are counted here. The last two cases run without --dry-run, so it is the size
    // check that keeps them from posting.
    EXPECT_TRUE(api_posts().empty());
}

TEST_F(Everyday, ADashReadsTheJsonFromStandardInputAndPrintsThePdfToStandardOutput) {
    RunResult r = varmo({"new", "customer", "-"}, R"({"DisplayName": "Piped Plants"})");
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with start position 0 can match only at the very beginning, which makes this a "starts
    // with" test. The id itself is left open because the sandbox assigns it.
    EXPECT_EQ(r.out.rfind("Customer created with id ", 0), 0u) << r.out;
    r = varmo({"edit", "customer", "2", "-"}, R"({"Notes": "from a pipe"})");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Customer edited with id 2\n");
    r = varmo({"new", "customer", "-"}, "");
    EXPECT_EQ(r.status, 104);
    EXPECT_EQ(r.err, "Aborting because:\nError reading standard input: no JSON text\n");

    r = varmo({"print", "invoice", "1", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The PDF marker must be at offset 0, so no message may precede the document on standard
    // output. The end marker is only searched for, since bytes may follow it. The check after them
    // makes sure that the dash was not taken as a file name.
    EXPECT_EQ(r.out.rfind("%PDF", 0), 0u);
    EXPECT_NE(r.out.find("%%EOF"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "-"));

    // On a terminal (script(1) gives the run one) the PDF is refused before anything is fetched.
    // A pseudo-terminal is no Windows console: under wine the check is not made.
    if (!e2e::WINE && std::filesystem::exists("/usr/bin/script")) {
        sandbox->clear_log();
        e2e::RunOptions opts;
        opts.cwd = dir.path();
        opts.env["VARMO_INSTALL"] = (dir / "install.json").string();
        // With -e script passes on the exit status of its command, and /dev/null takes the
        // typescript. Both streams of the command go to the one terminal, which is why the error
        // message is looked for in r.out and not in r.err.
        r = e2e::run_program("/usr/bin/script",
                             {"-qec", std::string(e2e::VARMO_PROGRAM) + " print invoice 1 -", "/dev/null"}, opts);
        EXPECT_EQ(r.status, 104) << r.out;
        EXPECT_NE(r.out.find("Standard output is a terminal"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("%PDF"), std::string::npos);
        EXPECT_TRUE(sandbox->request_log("/v3/").empty());
    }
}

// ---- dry runs ----------------------------------------------------------------------------------

TEST_F(Everyday, DryRunShowsEachWriteAndSendsNone) {
    // The expected request line stops at requestid= because its value is not known beforehand. The
    // changes member has a default so that only the edit case needs to fill it; all other cases
    // expect the request to be the first thing printed.
    struct Case {
        std::vector<std::string> args;
        std::string first_line; // up to the requestid
        std::vector<std::string> body_has;
        std::vector<std::string> changes = {}; // the lines before the request (edit's)
    } cases[] = {
        {{"new", "customer", R"({"DisplayName": "Dry Dahlias"})", "--dry-run"},
         "POST " + API + "/customer?requestid=",
         {"\"DisplayName\": \"Dry Dahlias\""}},
        {{"edit", "customer", "2", R"({"Notes": "dry"})", "--dry-run"},
         "POST " + API + "/customer?requestid=",
         {"\"Id\": \"2\"", "\"Notes\": \"dry\"", "\"DisplayName\": \"Bj\xc3\xb6rk Blumen GmbH\"",
          "\"SyncToken\": \"0\""},
         {"Notes: (none) \u2192 \"dry\""}},
        {{"delete", "invoice", "2", "--dry-run"},
         "POST " + API + "/invoice?operation=delete&requestid=",
         {"\"Id\": \"2\"", "\"SyncToken\": \"0\""}},
        {{"void", "invoice", "2", "--dry-run"},
         "POST " + API + "/invoice?operation=void&requestid=",
         {"\"Id\": \"2\""}},
        {{"void", "payment", "14", "--dry-run"},
         "POST " + API + "/payment?operation=update&include=void&requestid=",
         {"\"sparse\": true"}},
        {{"inactivate", "customer", "3", "--dry-run"}, "POST " + API + "/customer?requestid=", {"\"Active\": false"}},
        {{"activate", "customer", "5", "--dry-run"}, "POST " + API + "/customer?requestid=", {"\"Active\": true"}},
    };
    for (const Case& c : cases) {
        RunResult r = varmo(c.args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "");
        auto lines = e2e::lines(r.out);
        // The minimum is the request line, an opening and a closing brace, plus the lines of
        // changes: 4 for the edit, 3 for the others. It has to be an ASSERT, as the iterator
        // arithmetic below would otherwise run past the end of a short output.
        ASSERT_GE(lines.size(), 3u + c.changes.size()) << r.out;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.changes.size())),
                  c.changes);
        // Dropping the lines of changes puts the request line at index 0 for every case, so the
        // checks below need no special treatment of edit.
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(c.changes.size()));
        EXPECT_EQ(lines[0].rfind(c.first_line, 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("&minorversion=75"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], "{");
        EXPECT_EQ(lines.back(), "}");
        for (const std::string& member : c.body_has)
            EXPECT_NE(r.out.find(member), std::string::npos) << c.args[0] << member;
    }
    // Seven dry runs and no write. The count of reads below is six because new builds its request
    // from the given JSON alone, while the other six commands start from a stored record.
    EXPECT_TRUE(api_posts().empty());
    // The reads that build the requests were made.
    EXPECT_EQ(sandbox->request_log("/v3/").size(), 6u);

    // A shortened option must be a usage error. Taking --dry for something else, or ignoring it,
    // would turn a rehearsal into a real delete.
    RunResult abbreviated = varmo({"delete", "invoice", "2", "--dry"});
    EXPECT_EQ(abbreviated.status, 2);
    EXPECT_TRUE(api_posts().empty());
}

TEST_F(Everyday, ADryRunRefreshesADueTokenOnlyForTheReadItNeeds) {
    const e2e::fs::path company = dir / (SandboxProcess::realm() + ".json");
    // Makes a token refresh due by moving the stored time far into the past, and returns the text
    // as read back from the file, so that a later comparison is byte for byte. The ordered Json
    // type keeps the members in their order when the file is rewritten. It is called for every
    // case because a refresh may have changed the file in the run before.
    const auto make_due = [&] {
        Json stored = Json::parse(*e2e::TempDir::read_file(company));
        stored["last_refresh_time"] = "2020-01-01 10:00";
        dir.write(SandboxProcess::realm() + ".json", stored.dump(2, ' ', true));
        return *e2e::TempDir::read_file(company);
    };
    // A new record needs nothing from the service, so even a due token is left alone: 0 and 0. The
    // other three must fetch the record first, and that read needs a valid token: 1 refresh and 1
    // read.
    struct Case {
        std::vector<std::string> args;
        size_t refreshes, reads; // what the dry run may send
    } cases[] = {
        {{"new", "customer", R"({"DisplayName": "Dry Dahlias"})", "--dry-run"}, 0, 0},
        {{"edit", "customer", "2", R"({"Notes": "dry"})", "--dry-run"}, 1, 1},
        {{"delete", "invoice", "2", "--dry-run"}, 1, 1},
        {{"void", "invoice", "2", "--dry-run"}, 1, 1},
    };
    for (const Case& c : cases) {
        const std::string before = make_due();
        // Cleared for each case, so that the expected numbers are those of a single run and not a
        // running total.
        sandbox->clear_log();
        RunResult r = varmo(c.args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.out.find("POST "), std::string::npos) << r.out;
        EXPECT_EQ(sandbox->request_log("/oauth2/").size(), c.refreshes) << c.args[0];
        EXPECT_EQ(api_log().size(), c.reads) << c.args[0];
        EXPECT_TRUE(api_posts().empty()) << c.args[0];
        // Without a refresh the company file is left exactly as it was.
        if (c.refreshes == 0) {
            EXPECT_EQ(*e2e::TempDir::read_file(company), before) << c.args[0];
        }
    }
    // The help says what each dry run sends.
    RunResult help = varmo({"new", "--help"});
    EXPECT_NE(help.out.find("no token refresh"), std::string::npos) << help.out;
    help = varmo({"edit", "--help"});
    EXPECT_NE(help.out.find("only the read of the record it needs"), std::string::npos) << help.out;
}

// ---- a full page on a terminal -----------------------------------------------------------------

TEST_F(Everyday, AFullPageOnATerminalSaysHowToSeeMore) {
    if (e2e::WINE) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    // The hint is expected only when standard output is a terminal, --all is absent and the page
    // came back full: --max 3 with 3 rows gives it, --max 1000 with fewer rows does not.
    struct Case {
        std::vector<std::string> args;
        bool terminal;
        std::string err;
    } cases[] = {
        {{"select", "account"}, true, "25 shown; more with --max N or --all\n"}, // 26 in the seed
        {{"select", "customer", "--max", "3"}, true, "3 shown; more with --max N or --all\n"},
        {{"--format", "csv", "select", "customer", "--max", "3", "--columns", "Id"},
         true,
         "3 shown; more with --max N or --all\n"},
        {{"select", "customer", "--max", "1000"}, true, ""}, // the page was not full
        {{"select", "customer", "--max", "3", "--all"}, true, ""},
        {{"select", "customer", "--max", "3"}, false, ""}, // a pipe keeps its lines alone
    };
    for (const Case& c : cases) {
        e2e::RunOptions opts {.cwd = dir.path(), .env = {{"VARMO_INSTALL", install_file().string()}}};
        // Only standard output is put on a terminal. Standard error stays separate, so the hint
        // can be compared exactly, with plain newlines, and is known not to be mixed into the
        // rows.
        RunResult r = c.terminal ? e2e::run_varmo_on_terminals(c.args, opts, {.out = true, .err = false})
                                 : e2e::run_varmo(c.args, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_FALSE(r.out.empty());
    }
}

// ---- company status --check ----------------------------------------------------------------------

TEST_F(Everyday, StatusCheckAsksTheServiceAndPlainStatusSendsNothing) {
    RunResult plain = varmo({"company", "status"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Called without a path, the log includes token requests too, so plain status may not even
    // refresh.
    EXPECT_TRUE(sandbox->request_log().empty());

    RunResult checked = varmo({"company", "status", "--check"});
    ASSERT_EQ(checked.status, 0) << checked.err;
    const auto out = e2e::lines(checked.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "Check:          the tokens work: the service answered for " + COMPANY_NAME);
    // The rest is the offline status, line for line, but for the ages, which a second may change
    // (59 seconds become 1 minute on a slow machine).
    const auto ageless = [](std::vector<std::string> lines) {
        // Replaces number and unit together, so "59 seconds" and "1 minute" both become N and
        // compare equal. The lambda takes its lines by value and leaves the caller's vector as it
        // was.
        static const std::regex age("[0-9]+ (second|minute|hour|day)s?");
        for (std::string& line : lines)
            line = std::regex_replace(line, age, "N");
        return lines;
    };
    EXPECT_EQ(ageless(std::vector<std::string>(out.begin() + 1, out.end())), ageless(e2e::lines(plain.out)));
    const Json log = api_log();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["path"], API + "/companyinfo/" + SandboxProcess::realm());

    // Tokens the service no longer takes: the check says so, with the connect failure's code.
    sandbox->expire_access_tokens();
    // Both steps are needed: with only the access tokens expired, the program could still obtain a
    // new one by a refresh and the check would succeed.
    sandbox->revoke_refresh_tokens();
    RunResult refused = varmo({"company", "status", "--check"});
    // A POSIX exit status keeps only eight bits, so 302 cannot arrive as it is. Codes above 255
    // are compared through status_of in these tests, while 103, 104 and 2 are compared directly.
    EXPECT_EQ(refused.status, e2e::status_of(302));
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Aborting because:\nRefresh failed, please run 'varmo company connect\n");
    EXPECT_EQ(varmo({"company", "status", "--chec"}).status, 2);
}

// ---- jsonl on writes ---------------------------------------------------------------------------

TEST_F(Everyday, JsonlPrintsTheSavedRecordAsOneLineAndTheSeedFormatsKeepTheSentence) {
    // One member is enough to tell that the line is the saved record and not the usual sentence.
    // For delete that member is the status, for activate and void it is the Id.
    struct Case {
        std::vector<std::string> args; // after --format jsonl
        std::string member, value;     // a member of the saved record
    } cases[] = {
        {{"new", "customer", R"({"DisplayName": "Jsonl Juniper"})"}, "DisplayName", "Jsonl Juniper"},
        {{"edit", "customer", "2", R"({"Notes": "from a script"})"}, "Notes", "from a script"},
        {{"activate", "customer", "5"}, "Id", "5"},
        {{"void", "invoice", "2"}, "Id", "2"},
        {{"delete", "invoice", "3"}, "status", "Deleted"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--format", "jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = varmo(args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(e2e::lines(r.out).size(), 1u) << r.out;
        const Json saved = Json::parse(r.out);
        ASSERT_TRUE(saved.is_object()) << r.out;
        // The default "" makes a missing member show up as an ordinary mismatch with the output
        // attached, not as an exception.
        EXPECT_EQ(saved.value(c.member, ""), c.value) << r.out;
        if (c.args[0] == "new") {
            // The Id on the line is the new record's.
            const std::string id = saved.value("Id", "");
            RunResult read = varmo({"--format", "json", "get", "customer", id});
            ASSERT_EQ(read.status, 0) << read.err;
            EXPECT_NE(read.out.find("Jsonl Juniper"), std::string::npos) << read.out;
        }
    }

    for (const char* format : {"csv", "tsv", "json"}) {
        const std::string name = std::string("Seed ") + format;
        RunResult created = varmo({"--format", format, "new", "customer", R"({"DisplayName": ")" + name + "\"}"});
        ASSERT_EQ(created.status, 0) << created.err;
        EXPECT_EQ(created.out.rfind("Customer created with id ", 0), 0u) << created.out;
        RunResult edited = varmo({"--format", format, "edit", "customer", "2", R"({"Notes": "n"})"});
        EXPECT_EQ(edited.out, "Customer edited with id 2\n");
    }
}

// ---- the command line --------------------------------------------------------------------------

TEST_F(Everyday, TopLevelOptionsAfterTheCommandWordAndDidYouMean) {
    RunResult r = varmo({"get", "customer", "2", "--format", "csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"2\", \"Bj\xc3\xb6rk Blumen GmbH\", 370.0\n");
    r = varmo({"select", "customer", "--where", "Id = '2'", "--format=json", "--fields", "essential"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"Id\": \"2\", \"FullyQualifiedName\": \"Bj\\u00f6rk Blumen GmbH\", \"Balance\": 370.0}\n");

    // The misspelled words cover a command, an entity, a report and an option. --form is a prefix
    // of --format and is still refused: options are suggested, not completed. Each error has three
    // lines, the suggestion last.
    struct Case {
        std::vector<std::string> args;
        std::string last_line;
    } cases[] = {
        {{"selct", "customer"}, "did you mean select?"},
        {{"select", "customers"}, "did you mean customer?"},
        {{"report", "profitloss"}, "did you mean ProfitAndLoss?"},
        {{"get", "customer", "2", "--form", "csv"}, "did you mean --format?"},
    };
    for (const Case& c : cases) {
        r = varmo(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.out, "");
        const auto lines = e2e::lines(r.err);
        ASSERT_EQ(lines.size(), 3u) << r.err;
        EXPECT_EQ(lines[2], c.last_line);
    }
}

// ---- the reference lists an invoice needs -------------------------------------------------------

TEST_F(Everyday, ReferenceListsAreListedAndAnInvoiceUsesAnItem) {
    // The rows are whole lines, so they pin both the default columns of each entity and the seed's
    // first record. The first tax code has id 2, not 1.
    struct Case {
        std::string entity;
        std::string first_row; // the first line of `select ENTITY`
    } cases[] = {
        {"item", "1\tServices\tService\t0"},
        {"class", "1\tResidential"},
        {"department", "1\tMountain View"},
        {"term", "1\tDue on receipt\t0"},
        {"paymentmethod", "1\tCash\tNON_CREDIT_CARD"},
        {"taxcode", "2\tMountain View\tTrue"},
        {"taxrate", "1\tCalifornia\t7.25"},
        {"companyinfo", "1\tCaf\xc3\xa9 Sandbox Co.\tUS"},
    };
    for (const Case& c : cases) {
        RunResult r = varmo({"select", c.entity});
        ASSERT_EQ(r.status, 0) << c.entity << ": " << r.err;
        EXPECT_EQ(e2e::lines(r.out).front(), c.first_row) << c.entity;
    }
    // The company's own record needs no id; the other entities still do.
    RunResult r = varmo({"get", "companyinfo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\tCaf\xc3\xa9 Sandbox Co.\tUS\n");
    EXPECT_EQ(sandbox->request_log("/v3/").back()["path"], API + "/companyinfo/" + SandboxProcess::realm());
    r = varmo({"get", "invoice"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Usage: varmo get [OPTIONS] entity id\nvarmo get: error: id is required\n");

    // Tax codes and rates are read only: new and edit do not offer them.
    for (const auto& args : std::vector<std::vector<std::string>> {
             {"new", "taxcode", "{}"}, {"edit", "taxrate", "1", "{}"}, {"new", "companyinfo", "{}"}}) {
        r = varmo(args);
        EXPECT_EQ(r.status, 2) << args[1];
    }

    // The request gives the item only by its id and holds no total. The name "Garden Design" and
    // the total of 150.0 (2 times 75) checked below must therefore come from the service.
    r = varmo({"new", "invoice",
               R"({"CustomerRef": {"value": "1"}, "Line": [{"Amount": 150.0, "DetailType": "SalesItemLineDetail",
                   "SalesItemLineDetail": {"ItemRef": {"value": "3"}, "Qty": 2, "UnitPrice": 75}}]})"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Takes the text between the last space and the final newline. With "Class created with id
    // 5\n", 24 characters long, the last space is at 21, so it would take 24 - 21 - 2 = 1
    // character from 22: "5".
    const std::string id = r.out.substr(r.out.rfind(' ') + 1, r.out.size() - r.out.rfind(' ') - 2);
    r = varmo({"--fields", "all", "--format", "json", "get", "invoice", id});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json invoice = Json::parse(r.out);
    EXPECT_EQ(invoice["Line"][0]["SalesItemLineDetail"]["ItemRef"]["name"], "Garden Design");
    EXPECT_EQ(invoice["TotalAmt"], 150.0);

    // The fixed id in the expected sentence holds only while this is the first class added to the
    // seed.
    r = varmo({"new", "class", R"({"Name": "Online"})"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Class created with id 5\n");
    r = varmo({"inactivate", "item", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Item inactive with id 4\n");
}

// ---- messages that say why ---------------------------------------------------------------------

TEST_F(Everyday, VerboseFailuresAddWhatTheServiceSaidAndTheLogAlwaysHasIt) {
    // Kept in a variable because the same line must appear on standard error and in the log. It
    // also pins the query sent when no --max is given: a page of 25 in the order of Id.
    const std::string statement = "Query validation failed: SELECT * FROM customer WHERE Balanc > '0' ORDER BY Id "
                                  "StartPosition 1 MaxResults 25";
    RunResult quiet = varmo({"select", "customer", "--where", "Balanc > '0'"});
    EXPECT_EQ(quiet.status, e2e::status_of(304));
    EXPECT_EQ(quiet.err, "Aborting because:\n" + statement + "\n");

    RunResult loud = varmo({"-v", "select", "customer", "--where", "Balanc > '0'"});
    EXPECT_EQ(loud.status, e2e::status_of(304));
    const auto lines = e2e::lines(loud.err);
    // The heading, the statement, message, detail and the service's transaction id. Only the start
    // of the last is compared, as the rest differs between requests.
    ASSERT_EQ(lines.size(), 5u) << loud.err;
    EXPECT_EQ(lines[1], statement);
    EXPECT_EQ(lines[2], "Message: Invalid query");
    EXPECT_EQ(lines[3], "Detail: QueryValidationError: Property Balanc not found for Entity Customer");
    EXPECT_EQ(lines[4].rfind("intuit_tid: 1-", 0), 0u) << lines[4];

    RunResult max = varmo({"select", "customer", "--max", "2000", "--verbose"});
    EXPECT_NE(max.err.find("\nDetail: QueryValidationError: MAXRESULTS value 2000 is out of range; it must be from 1 "
                           "to 1000\nintuit_tid: "),
              std::string::npos)
        << max.err;

    // Any failure of the service: here a fault with its own message and detail.
    sandbox->fail_next_fault(API + "/invoice", "6000", "A business validation error has occurred",
                             "Business Validation Error: The period is closed");
    RunResult closed = varmo({"delete", "invoice", "2", "-v"});
    EXPECT_EQ(closed.status, e2e::status_of(303));
    EXPECT_NE(closed.err.find("\nMessage: A business validation error has occurred\nDetail: Business Validation "
                              "Error: The period is closed\nintuit_tid: "),
              std::string::npos)
        << closed.err;

    // The log holds the same lines at level info, with or without -v.
    const std::string log = e2e::read_text(dir, "varmo.log");
    // The position is kept so that the next two searches start from the statement: the reason must
    // come after it in the log. The ASSERT stops the test before an npos could be used as a start.
    size_t at = log.find(" info " + statement);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(" info Message: Invalid query", at), std::string::npos) << log;
    EXPECT_NE(log.find(" info intuit_tid: 1-", at), std::string::npos) << log;
}

// On a terminal the reason follows the fixed lines without -v (and no intuit_tid); a refusal
// with a known remedy adds it.
TEST_F(Everyday, OnATerminalFailuresSayWhatTheServiceSaid) {
    if (e2e::WINE) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    // Starts with a space so that it can follow a WHERE clause directly. Without a clause the
    // statement has two spaces after the entity, so that case writes both itself and drops this
    // one with substr(1).
    const std::string page = " ORDER BY Id StartPosition 1 MaxResults ";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> err; // after "Aborting because:"
    } cases[] = {
        {{"select", "customer", "--where", "Balanc > '0'"},
         {"Query validation failed: SELECT * FROM customer WHERE Balanc > '0'" + page + "25", "Message: Invalid query",
          "Detail: QueryValidationError: Property Balanc not found for Entity Customer"}},
        {{"select", "invoice", "--where", "PrivateNote = 'x'"},
         {"Query validation failed: SELECT * FROM invoice WHERE PrivateNote = 'x'" + page + "25",
          "Message: Invalid query", "Detail: QueryValidationError: property 'PrivateNote' is not queryable"}},
        {{"select", "customer", "--max", "2000"},
         {"Query validation failed: SELECT * FROM customer  " + page.substr(1) + "2000", "Message: Invalid query",
          "Detail: QueryValidationError: MAXRESULTS value 2000 is out of range; it must be from 1 to 1000",
          "The service sends at most 1000 records a request: use --all to read them all (--max then sets the "
          "ceiling)"}},
    };
    for (const Case& c : cases) {
        e2e::RunOptions opts {.cwd = dir.path(), .env = {{"VARMO_INSTALL", install_file().string()}}};
        // This time standard error alone is the terminal, which shows that the added reason
        // depends on that stream.
        RunResult r = e2e::run_varmo_on_terminals(c.args, opts, {.out = false, .err = true});
        EXPECT_EQ(r.status, e2e::status_of(304));
        // The terminal turns each newline into a carriage return and a newline, hence the line
        // ends here. The comparison is exact, so an extra line such as intuit_tid would make it
        // fail.
        std::string expected = "Aborting because:\r\n";
        for (const std::string& line : c.err)
            expected += line + "\r\n";
        EXPECT_EQ(r.err, expected);
    }
}

} // namespace

#endif
