// The entity commands and the token refresh, run as a user runs them against varmo-sandbox;
// what was sent is read back from the sandbox's request log.

#ifdef VARMO_SANDBOX_BIN

#include "sandbox_test.hpp"

#include <httplib.h>

#include <regex>

namespace {

using e2e::RunResult;
using e2e::SandboxProcess;
using e2e::status_of;
using e2e::TempDir;
using Json = nlohmann::ordered_json;

// Runs varmo's entity commands against a sandbox and judges each run from several sides: its
// status and output, the requests in the sandbox's log, and the record or file left behind.
// stored() asks the sandbox directly, without varmo, so a command's claim can be checked against
// the record itself. set_last_refresh_time makes a token refresh due by rewriting the stamp in the
// company file before a run. Where a test has already caused requests, it clears the log before
// the run whose requests it counts. JSON is kept in an ordered type, and many checks compare
// dumped text, so member order counts.
class Entity : public e2e::SandboxTest {
protected:
    // A record as the sandbox stores it, read with the tokens of this test's company file.
    Json stored(const std::string& entity, const std::string& id) {
        auto client = sandbox->client();
        // The token is the fixture's copy and is not reread from the file, so it stays the old one
        // after varmo refreshes.
        httplib::Headers headers = {{"Authorization", "Bearer " + tokens["access_token"].get<std::string>()},
                                    {"Accept", "application/json"}};
        auto r = client.Get((API + "/" + entity + "/" + id + "?minorversion=75").c_str(), headers);
        // A failed connection and any other status both give JSON null. Tests therefore check
        // is_object() before using a record, and the delete test takes null as gone.
        if (!r || r->status != 200) return Json();
        // Takes the first member of the answer whatever its name, so the caller need not know how
        // the service spells the entity. The record has to come first, and the ordered type keeps
        // it there.
        return Json::parse(r->body).begin().value();
    }
    std::string company_file() const { return (dir / (SandboxProcess::realm() + ".json")).string(); }
    // Rewrites the company file with last_refresh_time set, in the layout varmo writes.
    void set_last_refresh_time(const std::string& stamp) {
        // The optional is dereferenced unchecked: the company file must already exist.
        Json company = Json::parse(*TempDir::read_file(company_file()));
        company["last_refresh_time"] = stamp;
        dir.write(SandboxProcess::realm() + ".json", company.dump(2, ' ', true));
    }
};

// ---- reading ----------------------------------------------------------------------------------

TEST_F(Entity, SelectSendsTheTemplateWithItsTwoBlanksAndShowsOneRowPerRecord) {
    // No format is given here, so rows come out with tabs: id, name, balance.
    RunResult r = varmo({"select", "invoice", "--max", "2"});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\tAmy's Bird Sanctuary\t0\n2\tBj\xc3\xb6rk Blumen GmbH\t370.0\n");

    // Empty texts and a start of 0 count as not given: the second logged query has no WHERE,
    // orders by Id, starts at 1 and asks for 25.
    r = varmo({"select", "invoice", "--order", "", "--where", "", "--start", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = varmo({"--format", "json", "select", "customer", "--where", "Balance > 300", "--order", "Balance DESC",
               "--start", "2", "--max", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = e2e::lines(r.out);
    // Two brackets on lines of their own plus one line for each of the two records.
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out.front(), "[");
    EXPECT_EQ(out.back(), "]");

    const Json log = api_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["path"], API + "/query");
    // The two blanks after "invoice" are where the WHERE clause would stand; the third query fills
    // that place and has single blanks.
    EXPECT_EQ(log[0]["query"]["query"], "SELECT * FROM invoice  ORDER BY Id StartPosition 1 MaxResults 2");
    EXPECT_EQ(log[1]["query"]["query"], "SELECT * FROM invoice  ORDER BY Id StartPosition 1 MaxResults 25");
    EXPECT_EQ(log[2]["query"]["query"],
              "SELECT * FROM customer WHERE Balance > 300 ORDER BY Balance DESC StartPosition 2 MaxResults 2");
}

TEST_F(Entity, SelectFindingNothingShowsAnEmptyLine) {
    RunResult r = varmo({"select", "invoice", "--where", "Balance > 1000000"});
    // Finding nothing is a success with one bare newline, unlike get on a missing id, which ends
    // with 201.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n");
}

TEST_F(Entity, GetShowsEssentialFieldsInEachFormat) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--format", "csv", "get", "customer", "2"}, "\"2\", \"Bj\xc3\xb6rk Blumen GmbH\", 370.0\n"},
        {{"get", "customer", "2"}, "2\tBj\xc3\xb6rk Blumen GmbH\t370.0\n"},
        {{"--format", "json", "get", "customer", "2"},
         "{\"Id\": \"2\", \"FullyQualifiedName\": \"Bj\\u00f6rk Blumen GmbH\", \"Balance\": 370.0}\n"},
    };
    for (const Case& c : cases) {
        RunResult r = varmo(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // fields all: every member of the record, in the record's order.
    RunResult r = varmo({"--fields", "all", "--format", "json", "get", "customer", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json shown = Json::parse(r.out);
    // Both sides pass through the parser, so blanks and escapes do not matter, but values and
    // member order do.
    EXPECT_EQ(shown.dump(), stored("customer", "2").dump());
}

TEST_F(Entity, AMissingRecordAbortsWithTheIdAsTyped) {
    // The edit case passes "{}" because a faulty argument would end the run with 103 or 104 before
    // the record is looked up.
    for (const auto& args : std::vector<std::vector<std::string>> {{"get", "invoice", "9999"},
                                                                   {"print", "invoice", "9999", "x.pdf"},
                                                                   {"delete", "invoice", "9999"},
                                                                   {"void", "invoice", "9999"},
                                                                   {"inactivate", "customer", "9999"},
                                                                   {"edit", "invoice", "9999", "{}"}}) {
        RunResult r = varmo(args);
        EXPECT_EQ(r.status, 201) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Aborting because:\nObject with id 9999 not found\n") << args[0];
    }
    // The commands that change something find out that the record is missing before they send a
    // change.
    EXPECT_TRUE(api_posts().empty());
    // A failed print must not leave an empty or partial file.
    EXPECT_FALSE(dir.read("x.pdf"));
}

// The service reads an id as a number: an id that is none is refused as invalid (2030, a
// refusal of the service, 303), not as a record that is missing.
TEST_F(Entity, AMalformedIdIsRefusedAsInvalid) {
    // Each id sits at index 2 and comes back unchanged in the message. For "2x" the delete is
    // refused too, and no POST is sent.
    for (const auto& args : std::vector<std::vector<std::string>> {
             {"get", "customer", "1.5"}, {"get", "customer", "abc"}, {"delete", "invoice", "2x"}}) {
        RunResult r = varmo(args);
        EXPECT_EQ(r.status, status_of(303)) << args[2];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "Aborting because:\nInvalid ID: Id should be a valid number. Supplied value:" + args[2] + "\n");
    }
    EXPECT_TRUE(api_posts().empty());
}

TEST_F(Entity, AQueryTheServiceRejectsAbortsWithTheStatementSent) {
    RunResult r = varmo({"select", "invoice", "--where", "NoSuchField = 1"});
    EXPECT_EQ(r.status, status_of(304));
    EXPECT_EQ(r.out, "");
    // With only --where given, the other parts keep their defaults. The same text is expected in
    // the message and in the log, so the user sees exactly what was sent.
    const std::string statement =
        "SELECT * FROM invoice WHERE NoSuchField = 1 ORDER BY Id StartPosition 1 MaxResults 25";
    EXPECT_EQ(r.err, "Aborting because:\nQuery validation failed: " + statement + "\n");
    // A single entry means the rejected query was not tried again.
    ASSERT_EQ(api_log().size(), 1u);
    EXPECT_EQ(api_log()[0]["query"]["query"], statement);
}

TEST_F(Entity, PrintWritesTheDownloadedDocument) {
    RunResult r = varmo({"print", "invoice", "4", "out.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Invoice printed with id 4 to out.pdf\n");
    const auto pdf = dir.read("out.pdf");
    ASSERT_TRUE(pdf);
    // rfind with position 0 is a test for a prefix. The end marker checked next shows that the
    // document was not cut short at the front part.
    EXPECT_EQ(pdf->rfind("%PDF-", 0), 0u);
    EXPECT_NE(pdf->find("%%EOF"), std::string::npos);

    // Drops the requests of the first print, so the count below covers only the second.
    sandbox->clear_log();
    r = varmo({"print", "invoice", "4", "no-such-dir/out.pdf"});
    // 104 is also the status for a JSON file that cannot be read.
    EXPECT_EQ(r.status, 104);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Aborting because:\nCould not write file error for no-such-dir/out.pdf\n");
    // The document was downloaded before the file was found unwritable.
    const Json log = api_log();
    ASSERT_EQ(log.size(), 2u);
    // The PDF is the second of the two requests, asked for with its own Accept header.
    EXPECT_EQ(log[1]["path"], API + "/invoice/4/pdf");
    EXPECT_EQ(log[1]["headers"]["Accept"], "application/pdf");
}

// ---- changing ---------------------------------------------------------------------------------

TEST_F(Entity, NewSendsTheJsonOfTheArgumentOrOfTheFile) {
    RunResult r = varmo({"new", "customer", R"({"DisplayName": "Zo\u00eb's Shop", "Notes": "a+b"})"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch id;
    // The id is chosen by the service, so it is taken from the output and then used to fetch the
    // new record.
    ASSERT_TRUE(std::regex_match(r.out, id, std::regex("Customer created with id (\\d+)\n"))) << r.out;
    EXPECT_EQ(stored("customer", id[1])["DisplayName"], "Zo\xc3\xab's Shop");

    // An argument without "{" is taken as a file name. The line breaks in the file do not matter,
    // as the sent body is parsed before it is compared.
    dir.write("vendor.json", "{\n  \"DisplayName\": \"Fresh Vendor\"\n}\n");
    r = varmo({"new", "vendor", "vendor.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Vendor created with id \\d+\n"))) << r.out;

    const auto posts = api_posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["path"], API + "/customer");
    EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>()).dump(), R"({"DisplayName":"Zoë's Shop","Notes":"a+b"})");
    // Only the presence of the request id is checked, not its value.
    EXPECT_FALSE(posts[0]["query"]["requestid"].get<std::string>().empty());
    EXPECT_EQ(Json::parse(posts[1]["body"].get<std::string>()).dump(), R"({"DisplayName":"Fresh Vendor"})");
}

TEST_F(Entity, BadJsonArgumentsSendNothing) {
    dir.write("empty.json", "");
    dir.write("list.json", "[1, 2]");
    // Missing and empty files end with 104, faulty JSON with 103. In {"DisplayName": } the stray
    // brace is column 17 counted from 1 and char 16 counted from 0. In "{name}.json" the parser
    // reads the n, then fails on the a in column 3. The last argument has its "{" inside an array,
    // so it is read as JSON text and then refused for not being an object.
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{"new", "customer", "missing.json"}, "Error reading file missing.json", 104},
        {{"new", "customer", "empty.json"}, "Error reading file empty.json", 104},
        {{"edit", "customer", "1", "empty.json"}, "Error reading file empty.json", 104},
        // A "{" anywhere makes the argument JSON text, even a file name.
        {{"new", "customer", "{name}.json"},
         "syntax error while parsing object key - invalid literal; last read: '{na'; expected string literal: "
         "line 1 column 3 (char 2)",
         103},
        {{"edit", "customer", "1", "{\"DisplayName\": }"},
         "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal: line 1 column 17 "
         "(char 16)",
         103},
        {{"new", "customer", "list.json"}, "JSON must be an object", 103},
        {{"edit", "customer", "1", "[{\"DisplayName\": \"x\"}]"}, "JSON must be an object", 103},
    };
    for (const Case& c : cases) {
        RunResult r = varmo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Aborting because:\n" + c.err + "\n") << c.args.back();
    }
    // The JSON is read before anything is fetched, and nothing is created or changed.
    EXPECT_TRUE(api_log().empty()) << api_log().dump();
}

TEST_F(Entity, EditSendsTheStoredRecordWithTheChangesMergedOneLevel) {
    // Must be read before the edit, since the expected body is built from it.
    const Json before = stored("invoice", "1");
    ASSERT_TRUE(before.is_object());
    // CustomerRef gives only a value and Line only one entry, which shows the depth of the merge:
    // each replaces the stored member whole, so nothing of the old reference or the old lines
    // remains.
    const Json changes = Json::parse(R"({"PrivateNote": "Edited", "CustomerRef": {"value": "3"},
                                         "Line": [{"Amount": 10, "DetailType": "SalesItemLineDetail",
                                                   "SalesItemLineDetail": {"ItemRef": {"value": "1"}}}],
                                         "DueDate": "2026-12-31"})");
    RunResult r = varmo({"edit", "invoice", "1", changes.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Invoice edited with id 1\n");

    Json expected = before;
    // Assigning to a member that exists keeps its place, and a new one goes to the end. The body
    // varmo sends must have this same order.
    for (const auto& [name, value] : changes.items())
        expected[name] = value;
    const auto posts = api_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["path"], API + "/invoice");
    // dump() compares the member order as well.
    EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>()).dump(), expected.dump());
    // Confirms that the service stored the change, beyond varmo having sent it.
    EXPECT_EQ(stored("invoice", "1")["CustomerRef"]["value"], "3");
}

TEST_F(Entity, DeleteAndVoidSendEachEntityTheRequestItTakes) {
    // An invoice is deleted or voided by an operation of that name with just Id and SyncToken; a
    // payment or sales receipt is voided by a sparse update with include=void. The "ü" text is
    // split into two literals because the b after \xbc is a hex digit and would be read as part of
    // the escape.
    struct Case {
        std::vector<std::string> args;
        std::string out, path, query, body;
    } cases[] = {
        {{"delete", "invoice", "3"},
         "Invoice Deleted with id 3\n",
         "/invoice",
         "operation=delete",
         R"({"Id":"3","SyncToken":"0"})"},
        {{"void", "invoice", "2"},
         "Invoice Voided - Lieferung \xc3\xbc"
         "ber Spedition with id 2\n",
         "/invoice",
         "operation=void",
         R"({"Id":"2","SyncToken":"0"})"},
        {{"void", "payment", "14"},
         "Payment Voided with id 14\n",
         "/payment",
         "operation=update&include=void",
         R"({"Id":"14","SyncToken":"0","sparse":true})"},
        {{"void", "salesreceipt", "10"},
         "SalesReceipt Voided with id 10\n",
         "/salesreceipt",
         "operation=update&include=void",
         R"({"Id":"10","SyncToken":"0","sparse":true})"},
    };
    for (const Case& c : cases) {
        // Without this the POSTs of earlier cases would stay in the log and posts[0] would not be
        // this case's request.
        sandbox->clear_log();
        RunResult r = varmo(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        const auto posts = api_posts();
        ASSERT_EQ(posts.size(), 1u) << c.args[1];
        EXPECT_EQ(posts[0]["path"], API + c.path);
        // The request id's value is left open, so only the start is compared, for example
        // "operation=delete&requestid=".
        EXPECT_EQ(posts[0]["query_string"].get<std::string>().rfind(c.query + "&requestid=", 0), 0u)
            << posts[0]["query_string"];
        EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>()).dump(), c.body);
    }
    // stored() gives null for any answer other than 200, which here means that the deleted invoice
    // can no longer be read.
    EXPECT_TRUE(stored("invoice", "3").is_null());
}

// The service answers a void of an entity it does not void with 200 and no record: nothing was
// voided, which is said as such, and the answer goes to the log at debug.
TEST_F(Entity, AVoidAnsweredWithoutARecordSaysNothingWasVoided) {
    // The global file is rewritten with a log file and the debug level, because the answer checked
    // below is logged at debug.
    dir.write("varmo.json", e2e::global_config_text(SandboxProcess::realm(), "essential", "tsv", "varmo.log", "debug"));
    RunResult r = varmo({"void", "journalentry", "23"});
    // The HTTP request itself succeeded; the failure status comes from the missing record in the
    // answer.
    EXPECT_EQ(r.status, status_of(303));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Aborting because:\nThe service did not void JournalEntry 23; it returned no record\n");
    const auto log = TempDir::read_file((dir / "varmo.log").string());
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find(" debug Void answer: {\"BatchItemResponse\": []}"), std::string::npos) << *log;
    // The void really was sent, so varmo did not turn the entity down by itself.
    ASSERT_EQ(api_posts().size(), 1u);
    // The SyncToken is still the first one, so the record was not changed.
    EXPECT_EQ(stored("journalentry", "23")["SyncToken"], "0");
}

TEST_F(Entity, ActivateAndInactivateShowWhatTheServiceStored) {
    // An open balance keeps a customer active: the service's refusal and 303.
    RunResult r = varmo({"inactivate", "customer", "2"});
    EXPECT_EQ(r.status, status_of(303));
    EXPECT_EQ(r.err, "Aborting because:\nDelete List Has Balance Error : The customer has an open balance. Before you "
                     "can make it inactive, you must clear the balance.\n");
    // The refused attempt reached the service, so its requests must go before the two POSTs below
    // are counted.
    sandbox->clear_log();

    r = varmo({"inactivate", "customer", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Customer inactive with id 1\n");
    // The flag is read from the sandbox, so the output line is backed by the stored record.
    EXPECT_EQ(stored("customer", "1")["Active"], false);
    r = varmo({"activate", "customer", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Customer active with id 1\n");

    const auto posts = api_posts();
    ASSERT_EQ(posts.size(), 2u);
    // The first POST belongs to inactivate and the second to activate.
    EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>())["Active"], false);
    EXPECT_EQ(Json::parse(posts[1]["body"].get<std::string>())["Active"], true);
}

// The service renames an inactive list record "<name> (deleted)". A sparse update of Active
// alone leaves that name to the service, which gives the record its name back on activation,
// and keeps every member the read did not return.
TEST_F(Entity, ActivateAndInactivateSendASparseUpdateOfActiveAlone) {
    // Accounts carry their name in Name, the other three in DisplayName, so each case says which
    // member to watch.
    struct Case {
        std::string entity, id, name_member;
    } cases[] = {{"customer", "1", "DisplayName"},
                 {"vendor", "1", "DisplayName"},
                 {"employee", "1", "DisplayName"},
                 {"account", "21", "Name"}};
    for (const Case& c : cases) {
        const Json before = stored(c.entity, c.id);
        ASSERT_TRUE(before.is_object()) << c.entity;
        // Copied before the first command, since inactivating changes the stored name.
        const std::string name = before[c.name_member];
        sandbox->clear_log();
        RunResult r = varmo({"inactivate", c.entity, c.id});
        ASSERT_EQ(r.status, 0) << c.entity << ": " << r.err;
        // Read between the two commands: this state supplies both the changed name and the
        // SyncToken that the activation has to send.
        const Json inactive = stored(c.entity, c.id);
        EXPECT_EQ(inactive[c.name_member], name + " (deleted)") << c.entity;
        r = varmo({"activate", c.entity, c.id});
        ASSERT_EQ(r.status, 0) << c.entity << ": " << r.err;
        EXPECT_EQ(r.err, "");
        const Json active = stored(c.entity, c.id);
        EXPECT_EQ(active[c.name_member], name) << c.entity;
        EXPECT_EQ(active["Active"], true);

        const auto posts = api_posts();
        ASSERT_EQ(posts.size(), 2u) << c.entity;
        // The raw body is compared, so blanks and member order count: Id, SyncToken, sparse,
        // Active and nothing more. A name sent along would fail here.
        EXPECT_EQ(posts[0]["body"], R"({"Id":")" + c.id + R"(","SyncToken":")" +
                                        before["SyncToken"].get<std::string>() + R"(","sparse":true,"Active":false})");
        // The token is the one stored after the inactivation, not the first one, so activate has
        // to work from the current record.
        EXPECT_EQ(posts[1]["body"], R"({"Id":")" + c.id + R"(","SyncToken":")" +
                                        inactive["SyncToken"].get<std::string>() + R"(","sparse":true,"Active":true})");
        // Nothing else changed: the record is the one read before, but for its SyncToken and
        // update time.
        Json a = active, b = before;
        // Works on copies, because both records are const. The two members that change with each
        // update are removed from both sides before the comparison.
        for (Json* record : {&a, &b}) {
            record->erase("SyncToken");
            (*record)["MetaData"].erase("LastUpdatedTime");
        }
        EXPECT_EQ(a, b) << c.entity;
    }
}

// ---- the connection ---------------------------------------------------------------------------

TEST_F(Entity, ADueRefreshRewritesTheCompanyFileAndUsesTheNewToken) {
    set_last_refresh_time("2020-01-01 10:00");
    // Read after the stamp was set and before the run, so it holds the tokens that the refresh
    // must replace.
    const Json before = Json::parse(*TempDir::read_file(company_file()));
    RunResult r = varmo({"get", "customer", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\tAmy's Bird Sanctuary\t0\n");
    EXPECT_EQ(r.err, "");

    const std::string text = *TempDir::read_file(company_file());
    const Json after = Json::parse(text);
    // Lists the names in file order, so a member that was added, lost or moved shows up.
    std::vector<std::string> members;
    for (const auto& [name, value] : after.items())
        members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string> {"access_token", "refresh_token", "expires", "last_refresh_time",
                                                  "name", "intuit_company_id"}));
    EXPECT_NE(after["access_token"], before["access_token"]);
    EXPECT_TRUE(
        std::regex_match(after["last_refresh_time"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)")));
    EXPECT_NE(after["last_refresh_time"], "2020-01-01 10:00");
    for (const char* kept : {"expires", "name", "intuit_company_id"})
        EXPECT_EQ(after[kept], before[kept]) << kept;
    EXPECT_NE(text.find("  \"name\": \"Caf\\u00e9 Sandbox Co.\",\n"), std::string::npos) << text;
    // The rewritten file must still be readable and writable by its owner alone.
    EXPECT_EQ(e2e::private_mode(company_file()), 0600u);

    const Json refreshes = sandbox->request_log("/oauth2/v1/tokens/bearer");
    ASSERT_EQ(refreshes.size(), 1u);
    // The refresh is sent as a form and uses the refresh token that was in the file before the
    // run.
    EXPECT_EQ(refreshes[0]["body"],
              "grant_type=refresh_token&refresh_token=" + before["refresh_token"].get<std::string>());
    // The stored token is still fresh for the next run: no second refresh.
    sandbox->clear_log();
    r = varmo({"get", "customer", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sandbox->request_log("/oauth2/").empty());
}

TEST_F(Entity, ARefusedRefreshLeavesTheCompanyFileUnchanged) {
    set_last_refresh_time("2020-01-01 10:00");
    const std::string before = *TempDir::read_file(company_file());
    // The old stamp makes a refresh due, and the revoked token makes the service turn it down.
    sandbox->revoke_refresh_tokens();
    RunResult r = varmo({"select", "invoice"});
    EXPECT_EQ(r.status, status_of(302));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Aborting because:\nRefresh failed, please run 'varmo company connect\n");
    // Compared as text, so the old stamp and tokens stay and not even the layout may change.
    EXPECT_EQ(*TempDir::read_file(company_file()), before);
    // The refresh comes before the query, so when it is refused, no entity request goes out.
    EXPECT_TRUE(api_log().empty());
}

TEST_F(Entity, ServiceFailuresEndWithTheirRows) {
    // Throttled once: retried after the Retry-After second, then served.
    sandbox->fail_next_preset(API + "/customer/1", "throttle");
    RunResult r = varmo({"get", "customer", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\tAmy's Bird Sanctuary\t0\n");
    Json log = api_log();
    // The throttled request and its one repeat; the user sees only the final result.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["status"], 429);
    EXPECT_EQ(log[1]["status"], 200);

    // A business fault: the service's own message, 303.
    sandbox->fail_next_fault(API + "/invoice/1", "6000", "A business validation error has occurred",
                             "Business Validation Error: Due date is before the invoice date");
    // The error line joins the fault's message and its detail with a colon.
    r = varmo({"get", "invoice", "1"});
    EXPECT_EQ(r.status, status_of(303));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Aborting because:\nA business validation error has occurred: Business Validation Error: Due "
                     "date is before the invoice date\n");

    // An access token the service no longer takes (the gateway's 401 with WWW-Authenticate):
    // one refresh, the request once more, and the new tokens kept.
    sandbox->expire_access_tokens();
    r = varmo({"get", "customer", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Compared with the fixture's copy from the start of the test: the refresh token changes too
    // and must be saved, not just the access token.
    EXPECT_NE(Json::parse(*TempDir::read_file(company_file()))["refresh_token"], tokens["refresh_token"]);

    // Refused again with the refreshed token: today's line and what to do.
    sandbox->fail_next_preset(API + "/customer/1", "unauthorized", 2);
    r = varmo({"get", "customer", "1"});
    EXPECT_EQ(r.status, status_of(302));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Aborting because:\nQuickBooks connect failed\nThe service refused a freshly refreshed access "
                     "token: run 'varmo company refresh', and 'varmo company connect' if that does not help\n");
}

// A 401 whose fault refuses the token is healed by one refresh, with or without
// WWW-Authenticate and in either of the gateway's forms; a second refusal ends as before.
TEST_F(Entity, AnAuthenticationFaultIsHealedOnceWithOrWithoutTheHeader) {
    // This form writes "fault" and "error" in lower case, has the type AUTHENTICATION, and gives
    // the code as text. The adjacent raw strings join into one line without breaks.
    const std::string lowercase =
        R"({"warnings":null,"intuitObject":null,"fault":{"error":[{"message":"message=AuthenticationFailed; )"
        R"(errorCode=003200; statusCode=401","detail":"Token invalid","code":"3200","element":null}],)"
        R"("type":"AUTHENTICATION"},"time":1792156503951})";
    // The same refusal as XML, with another code and the type in an attribute, so a reader that
    // knows only JSON would miss it.
    const std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><IntuitResponse )"
        R"(xmlns="http://schema.intuit.com/finance/v3" time="2026-03-02T11:15:59.571-08:00"><Fault )"
        R"(type="AuthenticationFault"><Error code="100"><Message>General Authentication Error</Message>)"
        R"(<Detail>AuthenticationErrorGeneral: SRV-110-Authentication Failure , statusCode: 401</Detail>)"
        R"(</Error></Fault></IntuitResponse>)";
    struct Case {
        const char* name;
        std::string body, content_type;
    } cases[] = {{"json", lowercase, "application/json"}, {"xml", xml, "application/xml"}};
    for (const Case& c : cases) {
        // Reread on each pass, because the pass before has already replaced the refresh token.
        const std::string refresh_token = Json::parse(*TempDir::read_file(company_file()))["refresh_token"];
        sandbox->clear_log();
        // One refusal only, sent with the matching content type, so the repeat after the refresh
        // is served normally.
        sandbox->fail_next(API + "/customer/1", 401, c.body, 1, "", c.content_type);
        RunResult r = varmo({"get", "customer", "1"});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "1\tAmy's Bird Sanctuary\t0\n");
        const Json log = api_log();
        // The refused request, then the served one, with exactly one token request made for them.
        ASSERT_EQ(log.size(), 2u) << c.name;
        EXPECT_EQ(log[0]["status"], 401);
        EXPECT_EQ(log[1]["status"], 200);
        EXPECT_EQ(sandbox->request_log("/oauth2/v1/tokens/bearer").size(), 1u) << c.name;
        EXPECT_NE(Json::parse(*TempDir::read_file(company_file()))["refresh_token"], refresh_token) << c.name;

        // The counts below are for the second half alone.
        sandbox->clear_log();
        // Two refusals use up both the first request and its repeat.
        sandbox->fail_next(API + "/customer/1", 401, c.body, 2, "", c.content_type);
        r = varmo({"get", "customer", "1"});
        EXPECT_EQ(r.status, status_of(302)) << c.name;
        EXPECT_EQ(r.err, "Aborting because:\nQuickBooks connect failed\nThe service refused a freshly refreshed "
                         "access token: run 'varmo company refresh', and 'varmo company connect' if that does not "
                         "help\n");
        // There is no third request: varmo gives up after a single refresh instead of looping.
        EXPECT_EQ(api_log().size(), 2u) << c.name;
    }
}

} // namespace

#endif
