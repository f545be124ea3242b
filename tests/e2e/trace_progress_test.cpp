// What varmo tells about its requests: the trace (VARMO_TRACE, --trace) with every secret of
// the run masked, the progress line on a terminal's stderr, the VARMO_ENV warning and the
// log line of the company and environment a command acts on.

#ifdef VARMO_SANDBOX_BIN

#include "sandbox_test.hpp"

#include <regex>

namespace {

using e2e::RunResult;
using e2e::SandboxProcess;
using Json = nlohmann::ordered_json;

// Encodes bytes in standard base64 with padding, three bytes to four characters: "Man" is
// 0x4D616E, cut into 19, 22, 5 and 46, giving "TWFu". The trace test needs it to look for the
// client's credentials in the form the Basic header carries them.
std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes. Empty input skips the loop and both branches below and gives an empty string.
    for (; i + 2 < in.size(); i += 3) {
        // The casts keep a byte of 0x80 or more from being sign-extended where char is signed,
        // which would overwrite the bits of its neighbours.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int s : {18, 12, 6, 0})
            out += table[(v >> s) & 63];
    }
    // One byte left over fills two characters and two bytes fill three, the missing low bits being
    // zero: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += std::string {table[(v >> 18) & 63], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += std::string {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

class RequestInsight : public e2e::SandboxTest {
protected:
    std::string company_file() const { return SandboxProcess::realm() + ".json"; }
    // Reads the file anew at each call, so a copy taken before a run and one taken after it show
    // what the run saved.
    Json company() const { return Json::parse(*dir.read(company_file())); }
    // Makes the stored access token due, so the next command refreshes it first.
    void make_token_due() {
        // Changes one member and writes the rest back as it was, so the tokens stay those the
        // sandbox issued and the refresh succeeds. The lifetime is a string in this file, not a
        // number.
        Json c = company();
        c["expires"] = "0";
        dir.write(company_file(), c.dump(2));
    }
};

// Compares a plain run with a traced one that must refresh its token, then looks for each secret,
// old and new, in both standard error and the log.
TEST_F(RequestInsight, TraceMasksEverySecretOfTheRun) {
    const RunResult plain = varmo({"select", "customer"});
    ASSERT_EQ(plain.status, 0) << plain.err;

    // The trace reaches the log only at level debug, so the global configuration is rewritten
    // before the traced run.
    dir.write("varmo.json", e2e::global_config_text(SandboxProcess::realm(), "essential", "tsv", "varmo.log", "debug"));
    // The refresh puts both kinds of authorization into one trace: Basic for the token request and
    // Bearer for the query.
    make_token_due();
    const Json before = company();
    const Json install = Json::parse(*dir.read("install.json"));
    const RunResult traced = varmo({"select", "customer"}, {{"VARMO_TRACE", "2"}});
    ASSERT_EQ(traced.status, 0) << traced.err;
    // Tracing must not disturb the data on standard output.
    EXPECT_EQ(traced.out, plain.out);
    const Json after = company();
    // Unless the refresh token was replaced, the search for the new one would only repeat the
    // search for the old.
    ASSERT_NE(after["refresh_token"], before["refresh_token"]);

    const std::string log = dir.read("varmo.log").value_or("");
    // A log without any trace would pass the searches below for nothing, so its presence is
    // established first.
    EXPECT_NE(log.find("debug trace: POST "), std::string::npos) << log;
    // The Basic header carries id:secret as base64, where a search for the plain secret would miss
    // it; the encoded pair is therefore a secret of its own in the list.
    const std::string client = install["production"]["client_id"].get<std::string>() + ":" +
                               install["production"]["client_secret"].get<std::string>();
    const std::vector<std::string> secrets = {before["access_token"],
                                              before["refresh_token"],
                                              after["access_token"],
                                              after["refresh_token"],
                                              install["production"]["client_secret"],
                                              install["port_token_key"],
                                              base64(client)};
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(traced.err.find(secret), std::string::npos);
        EXPECT_EQ(log.find(secret), std::string::npos);
        // The first 12 characters alone are searched for too, which catches a secret that was
        // shortened instead of masked.
        EXPECT_EQ(traced.err.find(secret.substr(0, 12)), std::string::npos);
    }
    // These lines prove that headers and bodies were traced with *** in place, so the secrets are
    // absent because they were masked and not because their lines were left out.
    EXPECT_NE(traced.err.find("> Authorization: Basic ***\n"), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("> Authorization: Bearer ***\n"), std::string::npos);
    EXPECT_NE(traced.err.find("> grant_type=refresh_token&refresh_token=***\n"), std::string::npos);
    EXPECT_NE(traced.err.find("\"access_token\":\"***\""), std::string::npos);
    EXPECT_NE(traced.err.find("< {\"QueryResponse\""), std::string::npos);
}

// Token answers that hide their secrets from a scan of the raw text (a byte-order mark first,
// escaped member names): the tokens are taken and saved, and neither the trace nor the debug
// log shows any of them.
TEST_F(RequestInsight, TokensOfAnUnusualAnswerAreMaskedToo) {
    dir.write("varmo.json", e2e::global_config_text(SandboxProcess::realm(), "essential", "tsv", "varmo.log", "debug"));
    const std::pair<const char*, const char*> cases[] = {
        {"N1-token-answer-bom.json", "< \xEF\xBB\xBF{\"access_token\":\"***\",\"refresh_token\":\"***\""},
        {"N1-token-answer-escaped-names.json", R"(< {"access\u005ftoken":"***","refresh\u005ftoken":"***")"},
    };
    for (const auto& [name, masked] : cases) {
        SCOPED_TRACE(name);
        const std::string answer = *test_support::read_file(std::string(VARMO_TESTDATA_DIR) + "/hostile/" + name);
        // Emptied for each case, so what is found in the log belongs to this answer.
        dir.write("varmo.log", "");
        // A "failure" of status 200 simply replaces the sandbox's own answer by the prepared one.
        // In the second round the stored refresh token is the one taken from the first answer, so
        // the request has to mask it as well.
        sandbox->fail_next("/oauth2/v1/tokens/bearer", 200, answer, 1, "", "application/json");
        const RunResult traced = varmo({"company", "refresh"}, {{"VARMO_TRACE", "2"}});
        ASSERT_EQ(traced.status, 0) << traced.err;
        const Json saved = company();
        const std::vector<std::string> tokens = {saved["access_token"], saved["refresh_token"]};
        const std::string log = dir.read("varmo.log").value_or("");
        EXPECT_NE(log.find("debug trace: POST "), std::string::npos) << log;
        EXPECT_NE(traced.err.find(masked), std::string::npos) << traced.err;
        for (const std::string& token : tokens) {
            SCOPED_TRACE(token);
            EXPECT_EQ(token.rfind("LEAK", 0), 0u); // the answer's tokens were taken
            EXPECT_EQ(traced.err.find(token), std::string::npos) << traced.err;
            EXPECT_EQ(log.find(token), std::string::npos) << log;
        }
        // The marker alone is searched for after the full tokens, so even a fragment that begins
        // with it is caught.
        EXPECT_EQ(traced.err.find("LEAK"), std::string::npos);
        EXPECT_EQ(log.find("LEAK"), std::string::npos);
    }
}

TEST_F(RequestInsight, OneTraceLinePerExchangeWithItsRetries) {
    make_token_due();
    // A single throttled answer is queued, and the first of the two runs uses it up: that run
    // shows a 429 and a retry, the second goes straight through.
    sandbox->fail_next_preset("/v3/", "throttle");
    for (const auto& how :
         std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::optional<std::string>>>> {
             {{"select", "customer"}, {{"VARMO_TRACE", "1"}}}, {{"--trace", "select", "customer"}, {}}}) {
        SCOPED_TRACE(how.first.front());
        const RunResult r = varmo(how.first, how.second);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = e2e::lines(r.err);
        std::string host;
        for (char c : sandbox->base_url())
            host += c == '.' ? std::string("\\.") : std::string(1, c);
        // Stops just before the retry number, which is appended per line: 0 for a first attempt, 1
        // for the query repeated after the 429.
        const std::string tail = R"( \(\d+\.\d{3} s, \d+ bytes, intuit_tid [-0-9a-f]+, retry )";
        // The company file keeps its lifetime of 0, so each run refreshes first.
        const std::string select = how.first.front() == "select" ? "1" : "0";
        std::vector<std::string> expected = {"POST " + host + "/oauth2/v1/tokens/bearer -> 200" + tail + "0\\)"};
        if (select == "1")
            expected.push_back("GET " + host + "/v3/company/\\d+/query\\?query=.*&minorversion=75 -> 429" + tail +
                               "0\\)");
        expected.push_back("GET " + host + "/v3/company/\\d+/query\\?.* -> 200" + tail + select + "\\)");
        // Three lines for the run with the retry, two for the other. The count is asserted first
        // because the loop indexes both lists together.
        ASSERT_EQ(lines.size(), expected.size()) << r.err;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
    }
    // --trace is matched only when spelled in full; the log has no trace below level debug.
    EXPECT_EQ(varmo({"--tr", "select", "customer"}).status, 2);
    EXPECT_EQ(dir.read("varmo.log").value_or("").find("trace"), std::string::npos);
}

TEST_F(RequestInsight, ProgressShowsOnATerminalOnly) {
    if (e2e::WINE) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    // Long enough for the wait to reach the 1 s step whose text is expected below.
    sandbox->set_latency(1600, "/v3/");
    // Only standard error is a terminal here, which shows that the progress line depends on that
    // stream and not on standard output. This call bypasses varmo(), so the directory and
    // VARMO_INSTALL are passed by hand.
    const RunResult terminal = e2e::run_varmo_on_terminals(
        {"select", "customer"}, {.cwd = dir.path(), .env = {{"VARMO_INSTALL", (dir / "install.json").string()}}},
        {.out = false, .err = true});
    ASSERT_EQ(terminal.status, 0) << terminal.err;
    // The carriage return and the erase sequence ESC [K come before the text, so an update
    // overwrites the line instead of adding one.
    EXPECT_NE(terminal.err.find("\r\x1b[KWaiting for the service: 1 s, "), std::string::npos) << terminal.err;
    // Erased when the answer is complete: the terminal is left with nothing on its line.
    ASSERT_GE(terminal.err.size(), 4u);
    // The sequence is four bytes, CR, ESC, [ and K; the size check above keeps the subtraction
    // from wrapping around.
    EXPECT_EQ(terminal.err.substr(terminal.err.size() - 4), "\r\x1b[K");

    // Nothing lifts the delay before this run, yet with standard error on a pipe it stays empty,
    // and the data is the same.
    const RunResult piped = varmo({"select", "customer"});
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, terminal.out);
    EXPECT_EQ(piped.out.find("Waiting"), std::string::npos);
}

TEST_F(RequestInsight, TheEnvironmentIsNamedAndAnAlmostDevelopmentValueWarned) {
    struct Case {
        // In each case err is the whole of standard error, so an empty string demands that no
        // warning appears.
        std::optional<std::string> value;
        std::string err;
        std::string environment;
    };
    const auto warning = [](const std::string& value) {
        return "Warning: VARMO_ENV is \"" + value +
               "\", which is not \"development\": the production settings are used\n";
    };
    const Case cases[] = {
        {std::nullopt, "", "production"},
        {"development", "", "development"},
        {"dev", warning("dev"), "production"},
        {"Development", warning("Development"), "production"},
        {"DEVELOPMENT ", warning("DEVELOPMENT "), "production"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value.value_or("unset"));
        std::error_code ec;
        // Runs append to the log and four of the five cases expect "production", so a line left by
        // an earlier case could satisfy the search below.
        e2e::fs::remove(dir / "varmo.log", ec);
        const RunResult r = varmo({"select", "customer"}, {{"VARMO_ENV", k.value}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, k.err);
        // The company's name is expected as UTF-8, with \xc3\xa9 for the accented letter.
        EXPECT_NE(e2e::read_text(dir, "varmo.log")
                      .find(" info Company " + SandboxProcess::realm() + " (Caf\xc3\xa9 Sandbox Co.), " +
                            k.environment + " environment\n"),
                  std::string::npos)
            << dir.read("varmo.log").value_or("");
        // The version, help and configuration errors stay as they are.
        EXPECT_EQ(varmo({"--version"}, {{"VARMO_ENV", k.value}}).err, "");
        EXPECT_EQ(varmo({"-h"}, {{"VARMO_ENV", k.value}}).err, "");
    }
}

} // namespace

#endif
