// Adding a company with a refresh token made elsewhere (Intuit's OAuth 2.0 Playground for the
// user's own app): the token comes on standard input, varmo refreshes it once against
// varmo-sandbox's identity service, reads the company's name and writes the company file.

#include "company_support.hpp"
#include "sandbox_test.hpp"

#include "../support/terminal.hpp"

#include <regex>

namespace {

using namespace e2e;
using Json = nlohmann::ordered_json;

const std::string REALM = SandboxProcess::realm();
const std::string COMPANY_FILE = REALM + ".json";
const std::string INVALID_CLIENT =
    "Intuit refused the installation's client credentials (invalid_client): client_id and client_secret in the "
    "installation settings must be those of the app the tokens are for, with keys of the same environment "
    "(development or production)";

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

class CompanyAdd : public SandboxTest {
protected:
    /// Runs `varmo company add ARGS...` with input on standard input.
    RunResult add(const std::vector<std::string>& args, const std::string& input) {
        std::vector<std::string> words = {"company", "add"};
        words.insert(words.end(), args.begin(), args.end());
        return varmo_with(words, {.input = input});
    }
    /// The refresh grants the sandbox's token endpoint received since the test began.
    static std::size_t token_requests() { return sandbox->request_log("/oauth2/v1/tokens").size(); }
};

TEST_F(CompanyAdd, ATokenOnStandardInputBecomesTheCurrentCompany) {
    // Another company is current, and no file of the new one exists yet.
    fs::remove(dir / COMPANY_FILE);
    dir.write("varmo.json", global_config_text("555"));
    const std::string given = sandbox->issue_tokens()["refresh_token"];
    sandbox->clear_log();

    RunResult r = add({REALM}, given + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string> {"Added company " + REALM + ": Café Sandbox Co.",
                                         "Wrote company configuration file: " + shown_path("./" + COMPANY_FILE),
                                         "Wrote global configuration file: " + shown_path("./varmo.json"),
                                         "Set current company to " + REALM}));
    EXPECT_EQ(dir.read("varmo.json"), global_config_text(REALM));
    const Json company = Json::parse(dir.read(COMPANY_FILE).value_or("{}"));
    EXPECT_EQ(keys_of(company), (std::vector<std::string> {"access_token", "refresh_token", "expires",
                                                           "last_refresh_time", "name", "intuit_company_id"}));
    EXPECT_EQ(company["name"], "Café Sandbox Co.");
    EXPECT_EQ(company["expires"], "3600");
    EXPECT_EQ(company["intuit_company_id"], REALM);
    // The refresh rotates the token: the file keeps the new one, never the one given.
    EXPECT_NE(company["refresh_token"], given);
    EXPECT_EQ(private_mode(dir / COMPANY_FILE), 0600u);

    const Json grants = sandbox->request_log("/oauth2/v1/tokens");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0]["body"], "grant_type=refresh_token&refresh_token=" + given);
    // The token given never shows: not in the output, the log, nor on the command line.
    for (const std::string& text : {r.out, r.err, dir.read("varmo.log").value_or("")})
        EXPECT_EQ(text.find(given), std::string::npos);

    RunResult select = varmo({"select", "customer", "--max", "1"});
    EXPECT_EQ(select.status, 0) << select.err;
}

TEST_F(CompanyAdd, ForceReplacesAndNoSwitchKeepsTheCurrentCompany) {
    dir.write("varmo.json", global_config_text("555"));
    const std::string before = dir.read(COMPANY_FILE).value_or("");
    const std::string given = sandbox->issue_tokens()["refresh_token"];

    RunResult r = add({REALM, "--no-switch", "--force"}, given + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string> {"Added company " + REALM + ": Café Sandbox Co.",
                                         "Wrote company configuration file: " + shown_path("./" + COMPANY_FILE)}));
    EXPECT_EQ(dir.read("varmo.json"), global_config_text("555"));
    EXPECT_NE(dir.read(COMPANY_FILE), before);
    EXPECT_EQ(private_mode(dir / COMPANY_FILE), 0600u);
}

// Every refusal leaves both files as they were; the ones varmo can tell by itself send nothing.
TEST_F(CompanyAdd, RefusalsChangeNothing) {
    const std::string good = sandbox->issue_tokens()["refresh_token"];
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
        bool sends;
        bool wrong_secret = false;
    };
    const Case cases[] = {
        {{"12a"}, good + "\n", 103, "12a is not a QuickBooks Online company id (realm id): 1 to 32 digits", false},
        {{std::string(33, '1')},
         good + "\n",
         103,
         std::string(33, '1') + " is not a QuickBooks Online company id (realm id): 1 to 32 digits",
         false},
        {{"../varmo"},
         good + "\n",
         103,
         "../varmo is not a QuickBooks Online company id (realm id): 1 to 32 digits",
         false},
        {{REALM},
         good + "\n",
         104,
         "Company file " + shown_path("./" + COMPANY_FILE) + " already exists: give --force to replace it",
         false},
        {{REALM, "--force"}, "", 103, "No refresh token on standard input", false},
        {{REALM, "--force"}, "\n", 103, "No refresh token on standard input", false},
        {{REALM, "--force"},
         "AB11not-a-token-the-service-issued\n",
         302,
         "Intuit refused the refresh token (invalid_grant): it is mistyped, expired or revoked, or was made for "
         "another app than the one whose client_id the installation settings hold",
         true},
        {{REALM, "--force"}, good + "\n", 302, INVALID_CLIENT, true, true},
    };
    const std::string install = dir.read("install.json").value_or("");
    const std::string global = dir.read("varmo.json").value_or("");
    const std::string company = dir.read(COMPANY_FILE).value_or("");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.front() + " " + k.message);
        Json settings = Json::parse(install);
        if (k.wrong_secret) settings["development"]["client_secret"] = "not-the-app-secret";
        if (k.wrong_secret) settings["production"]["client_secret"] = "not-the-app-secret";
        dir.write("install.json", settings.dump(2));
        sandbox->clear_log();
        RunResult r = add(k.args, k.input);
        EXPECT_EQ(r.status, status_of(k.status));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Aborting because:\n" + k.message + "\n");
        EXPECT_EQ(token_requests(), k.sends ? 1u : 0u);
        EXPECT_EQ(dir.read("varmo.json"), global);
        EXPECT_EQ(dir.read(COMPANY_FILE), company);
    }
}

// The new options are taken only when spelled in full: an abbreviation is no option.
TEST_F(CompanyAdd, NewOptionsAreNotAbbreviated) {
    const std::string company = dir.read(COMPANY_FILE).value_or("");
    for (const char* word : {"--forc", "--no-s"}) {
        SCOPED_TRACE(word);
        RunResult r = add({REALM, word}, "x\n");
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read(COMPANY_FILE), company);
    }
    EXPECT_EQ(token_requests(), 0u);
}

// At a terminal the token is asked for and never shown, and the terminal echoes again
// afterwards, also when Ctrl-C ends the prompt.
TEST_F(CompanyAdd, AtATerminalTheTokenIsNotEchoed) {
    if (WINE) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    const std::string prompt = "Refresh token of company " + REALM + ": ";
    const std::string given = sandbox->issue_tokens()["refresh_token"];
    const std::string company = dir.read(COMPANY_FILE).value_or("");
    struct Case {
        std::string typed;
        int status;
        std::string after_prompt; // what the terminal shows next
    };
    const Case cases[] = {
        {"\x03", 101, "\r\nAborting because:\r\nUser interrupted\r\n"},
        {given + "\n", 0, "\r\nAdded company " + REALM + ": Café Sandbox Co.\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        const auto [program, words] = varmo_command({"company", "add", REALM, "--force"});
        RunOptions opts = isolated({.cwd = dir.path(), .env = {{"VARMO_INSTALL", install_file().string()}}});
        const test_support::TerminalRun run = test_support::run_at_terminal(program, words, opts, prompt, k.typed);
        EXPECT_EQ(run.shown.status, k.status);
        const std::string& shown = run.shown.out;
        ASSERT_EQ(shown.rfind(prompt, 0), 0u) << shown;
        EXPECT_EQ(shown.substr(prompt.size(), k.after_prompt.size()), k.after_prompt);
        EXPECT_EQ(shown.find(given), std::string::npos) << "the token was echoed";
        EXPECT_TRUE(run.echo_after);
        if (k.status != 0) {
            EXPECT_EQ(dir.read(COMPANY_FILE), company);
        }
    }
    EXPECT_NE(dir.read(COMPANY_FILE), company);
}

} // namespace
