// Managing the connected companies: switch with its file-name patterns, refresh rewriting the
// company file, the user information lines, and the disconnect notice.

#include "company_support.hpp"
#include "sandbox_fixture.hpp"

#include <regex>

namespace {

using namespace e2e;
using Json = nlohmann::ordered_json;

// Runs varmo as a separate process on files in a temporary directory, then compares the exit
// status, both output streams and the files left behind. The switch and disconnect tests need no
// service: company_text and global_config_text supply file contents that are also the expected
// result. The refresh and user information tests go through Connected, which starts a sandbox, has
// it write the configuration, and passes the install file to each run. There a test first changes
// the stored stamp or the sandbox's view of the tokens, then runs varmo, then rereads the company
// file to see what was rewritten.
std::string company_text(const std::string& id) {
    return "{\n  \"access_token\": \"a\",\n  \"refresh_token\": \"r\",\n  \"expires\": \"3600\",\n"
           "  \"last_refresh_time\": \"2026-01-01 10:00\",\n  \"name\": \"Co " +
           id + "\",\n  \"intuit_company_id\": \"" + id + "\"\n}";
}

TEST(CompanySwitch, MatchesOneCompanyFileBesideTheGlobalFile) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
        std::string global_after; // "" when the global file must stay as it was
    };
    // The global file starts on 124 and no successful case selects 124, so a switch that reported
    // success without writing would be noticed.
    const std::string before = global_config_text("124");
    // The argument is a path prefix completed with "*.json". "12" finds 123.json and 124.json,
    // while "1?3" finds 123.json alone. "sub/1" finds sub/125.json, and the directory is dropped
    // from the stored id. "[a-z]" finds varmo.json, the one top-level .json name starting with a
    // letter. In the csv case the format given on the command line is saved along with the new
    // company.
    const Case cases[] = {
        {{"company", "switch", "12"},
         104,
         "",
         "Aborting because:\nMore than 1 company matches " + shown_path("./12*.json") + "\n",
         ""},
        {{"company", "switch", "9"},
         104,
         "",
         "Aborting because:\nNo company matches " + shown_path("./9*.json") + "\n",
         ""},
        // An empty text matches every .json file, the global file among them.
        {{"company", "switch", ""},
         104,
         "",
         "Aborting because:\nMore than 1 company matches " + shown_path("./*.json") + "\n",
         ""},
        {{"company", "switch", "123"}, 0, "Set current company to 123\n", "", global_config_text("123")},
        {{"company", "switch", "1?3"}, 0, "Set current company to 123\n", "", global_config_text("123")},
        {{"company", "switch", "sub/1"}, 0, "Set current company to 125\n", "", global_config_text("125")},
        {{"company", "switch", "[a-z]"}, 0, "Set current company to varmo\n", "", global_config_text("varmo")},
        {{"--format", "csv", "company", "switch", "123"},
         0,
         "Set current company to 123\n",
         "",
         global_config_text("123", "essential", "csv")},
    };
    for (const Case& k : cases) {
        // The label is the last argument only, so the plain and the csv switch to 123 carry the
        // same one.
        SCOPED_TRACE(k.args.back());
        // Each case needs a fresh directory, because a successful switch rewrites varmo.json and
        // the next case must start on 124 again.
        TempDir dir;
        dir.write("varmo.json", before);
        dir.write("123.json", company_text("123"));
        dir.write("124.json", company_text("124"));
        dir.write("sub/125.json", company_text("125"));
        RunResult r = run_varmo(k.args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(dir.read("varmo.json"), k.global_after.empty() ? before : k.global_after);
        // Switching selects a company file without rewriting it.
        EXPECT_EQ(dir.read("123.json"), company_text("123"));
    }

    // The pattern starts in the global file's directory, not the current one.
    TempDir dir;
    dir.write("conf/varmo.json", before);
    dir.write("conf/124.json", company_text("124"));
    dir.write("conf/123.json", company_text("123"));
    // This file lies only in the current directory: a pattern rooted there would find it and the
    // first run below would succeed.
    dir.write("128.json", company_text("128"));
    RunResult none = run_varmo({"--config-dir", "conf", "company", "switch", "128"}, {.cwd = dir.path()});
    EXPECT_EQ(none.status, 104);
    EXPECT_EQ(none.err, "Aborting because:\nNo company matches " + shown_path("conf/128*.json") + "\n");
    // The failed run left the global file on 124, so the change to 123 checked below comes from
    // this run.
    RunResult one = run_varmo({"--config-dir", "conf", "company", "switch", "123"}, {.cwd = dir.path()});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(dir.read("conf/varmo.json"), global_config_text("123"));
}

TEST(CompanyDisconnect, ShowsTheNoticeAndChangesNothing) {
    TempDir dir;
    dir.write("varmo.json", global_config_text("123"));
    dir.write("123.json", company_text("123"));
    RunResult r = run_varmo({"company", "disconnect"}, {.cwd = dir.path()});
    // The notice is an ordinary result: status 0 and standard output, with nothing on the error
    // stream.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Disconnect not yet implemented\nPlease use the web interface to disconnect a company\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("varmo.json"), global_config_text("123"));
    EXPECT_EQ(dir.read("123.json"), company_text("123"));
}

/// A directory connected to a running sandbox.
struct Connected {
    // Members are built before this body runs, so the sandbox and the directory exist when the
    // files are written. The company file is named after the sandbox's realm.
    Connected() {
        sandbox.write_install((dir / "varmo-install.json").string());
        issued = sandbox.write_config(dir.path().string());
        company_file = sandbox.realm() + ".json";
    }
    // Both settings are needed: the working directory holds the company file, and VARMO_INSTALL
    // names the install file written by the constructor.
    RunResult run(const std::vector<std::string>& args) {
        return run_varmo(args, {.cwd = dir.path(), .env = {{"VARMO_INSTALL", (dir / "varmo-install.json").string()}}});
    }
    // A missing file reads as JSON null instead of dereferencing an empty optional. The ordered
    // type keeps the members in file order, which the key check in the refresh test relies on.
    Json company() const { return Json::parse(dir.read(company_file).value_or("null")); }
    /// Sets the stored refresh time (by default long past, so the next connect refreshes).
    void age_tokens(const std::string& stamp = "2000-01-01 00:00") {
        // The whole record is read and written back, so the tokens and the member order survive
        // the change of stamp.
        Json record = company();
        record["last_refresh_time"] = stamp;
        dir.write(company_file, record.dump(2));
    }

    SandboxProcess sandbox;
    TempDir dir;
    // What write_config returned at the start; later reads of company() are compared with its
    // access token.
    Json issued;
    std::string company_file;
};

TEST(CompanyRefresh, RewritesTheCompanyFileWithNewTokens) {
    Connected c;
    // Tokens stamped in the future are fresh by any measure: a refresh renews them all the same.
    const Json before = c.company();
    // The record was read first, so before holds the issued tokens and the original stamp, not
    // 2099.
    c.age_tokens("2099-01-01 00:00");
    RunResult r = c.run({"company", "refresh"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Refresh successful\n");
    const Json after = c.company();
    EXPECT_NE(after["access_token"], before["access_token"]);
    EXPECT_NE(after["last_refresh_time"], "2099-01-01 00:00");
    // The time of the run is not known in advance, so only the shape is checked: date, blank,
    // hours and minutes, as in "2026-01-01 10:00".
    EXPECT_TRUE(std::regex_match(after["last_refresh_time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
    for (const char* kept : {"expires", "name", "intuit_company_id"})
        EXPECT_EQ(after[kept], before[kept]);
    std::vector<std::string> keys;
    for (const auto& item : after.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> {"access_token", "refresh_token", "expires", "last_refresh_time", "name",
                                               "intuit_company_id"}));
    // The file holds tokens, so only its owner may read and write it.
    EXPECT_EQ(private_mode(c.dir / c.company_file), 0600u);

    // A refused refresh leaves the file as it was.
    const auto text = c.dir.read(c.company_file);
    // The text was taken after the successful refresh, and it is compared as raw text, so even a
    // mere reformatting would fail.
    c.sandbox.revoke_refresh_tokens();
    RunResult refused = c.run({"company", "refresh"});
    // 302 does not fit in the eight bits of a POSIX exit status, so it goes through status_of,
    // while 104 above is compared directly.
    EXPECT_EQ(refused.status, status_of(302));
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Aborting because:\nRefresh failed, please run 'varmo company connect\n");
    EXPECT_EQ(c.dir.read(c.company_file), text);
}

TEST(CompanyUserInfo, ShowsEachMemberOnItsOwnLine) {
    Connected c;
    // Text is shown bare, booleans as True and False, and a nested object as JSON on a single
    // line.
    const std::vector<std::string> expected = {
        "sub = 1182d6ec-2a1f-4aa3-af3f-bb3b95db45af",
        "email = zoe.muller@cafe-sandbox.example",
        "emailVerified = True",
        "givenName = Zoë",
        "familyName = Müller",
        "phoneNumber = +1 6505550100",
        "phoneNumberVerified = False",
        "address = {\"streetAddress\": \"2600 Marine Way\", \"locality\": \"Mountain View\", \"region\": \"CA\", "
        "\"postalCode\": \"94043\", \"country\": \"US\"}",
    };
    RunResult r = c.run({"company", "userinfo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), expected);

    // Due tokens are refreshed first, and the new access token is the one asked with.
    c.age_tokens();
    // The sandbox no longer takes the token issued at the start, so a successful answer needs a
    // new one.
    c.sandbox.expire_access_tokens();
    RunResult refreshed = c.run({"company", "userinfo"});
    EXPECT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_EQ(lines(refreshed.out), expected);
    EXPECT_NE(c.company()["access_token"], c.issued["access_token"]);

    struct Case {
        std::string body;
        std::string out;
    };
    // Null stays "null", and 12345678901, too big for 32 bits, is printed in full. A JSON array
    // and a body that is not JSON end in the same error; an empty out marks these cases.
    const Case cases[] = {
        {R"({"n": null, "x": 2.5, "big": 12345678901, "list": [1, "a"]})",
         "n = null\nx = 2.5\nbig = 12345678901\nlist = [1, \"a\"]\n"},
        {R"(["not", "an object"])", ""},
        {"<html>", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body);
        // The status is 200, so a failure can only come from reading the body.
        c.sandbox.fail_next("/v1/openid_connect/userinfo", 200, k.body);
        RunResult answer = c.run({"company", "userinfo"});
        EXPECT_EQ(answer.out, k.out);
        if (k.out.empty()) {
            EXPECT_EQ(answer.status, status_of(302));
            EXPECT_EQ(answer.err, "Aborting because:\nUnexpected user information from Intuit\n");
        } else {
            EXPECT_EQ(answer.status, 0) << answer.err;
        }
    }
}

} // namespace
