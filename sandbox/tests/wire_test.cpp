// The sandbox's answers on the wire, as the real service writes them: amounts, member order,
// paging counters, the faults of malformed ids and queries, reports without data, and the
// identity service's refresh answer. One sandbox serves the whole suite on a free port.

#include "reports.hpp"
#include "sandbox.hpp"
#include "store.hpp"

#include "../../tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <regex>
#include <thread>

namespace sandbox {
namespace {

// The server, its thread and the token are shared by all tests of the suite, because starting a
// sandbox for each test would be slow work repeated. Tests therefore must not rely on running in a
// certain order, and SetUp posts a reset before each one.
class Wire : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new Sandbox(Options {});
        std::string error;
        ASSERT_TRUE(server->init(error)) << error;
        // Binding happens here and not on the thread, so the port is settled before base_url is
        // read for the first client.
        ASSERT_TRUE(server->bind());
        // listen holds its thread until stop is called, hence a thread of its own while the tests
        // act as clients.
        serving = new std::thread([] { server->listen(); });
        httplib::Client control(server->base_url());
        auto issued = control.Post("/_sandbox/tokens", "{}", "application/json");
        // An httplib result is false when no answer arrived at all, so it is tested before the
        // body is read.
        ASSERT_TRUE(issued);
        token = new Json(Json::parse(issued->body));
    }
    static void TearDownTestSuite() {
        // The order matters. stop makes listen return, join waits until it has, and only then may
        // the objects go: destroying a thread that is still joinable ends the program, and
        // deleting the server first would pull it from under the running thread.
        server->stop();
        serving->join();
        delete serving;
        delete server;
        delete token;
    }
    // Runs after the suite's token was issued, and the tests go on using that token, so a reset
    // must leave issued tokens in force.
    void SetUp() override { httplib::Client(server->base_url()).Post("/_sandbox/reset", "{}", "application/json"); }

    // GET under the company's API path; the answer's text as sent.
    static httplib::Result api(const std::string& path, const std::string& accept = "application/json") {
        httplib::Client client(server->base_url());
        const std::string realm = (*token)["realm"];
        // The path is relative to the company and inserted as it stands: "customer/2" ends up as
        // /v3/company/, the realm, then /customer/2. Anything that needs escaping must be escaped
        // by the caller, as query does.
        return client.Get(
            ("/v3/company/" + realm + "/" + path).c_str(),
            {{"Authorization", "Bearer " + (*token)["access_token"].get<std::string>()}, {"Accept", accept}});
    }
    // Turns a statement into a path for api, escaping the spaces and signs that would otherwise
    // break the URL. The encoder lives in httplib's detail namespace, which is not its public
    // interface, so a library upgrade may move it.
    static std::string query(const std::string& statement) {
        return "query?query=" + httplib::detail::encode_query_param(statement);
    }

    // Plain pointers, so nothing is built before SetUpTestSuite runs; TearDownTestSuite owns the
    // deletes.
    static inline Sandbox* server = nullptr;
    static inline std::thread* serving = nullptr;
    static inline Json* token = nullptr;
};

TEST_F(Wire, AmountsHaveTwoDecimalsAndAZeroIsWrittenAs0) {
    auto r = api("customer/2");
    ASSERT_TRUE(r && r->status == 200);
    // Compared as text, because parsing would turn 370.00 into a number and lose the decimals
    // under test. The match also pins the order of the two members.
    EXPECT_NE(r->body.find(R"("Balance":370.00,"BalanceWithJobs":370.00)"), std::string::npos) << r->body;
    r = api("customer/1");
    // The comma right after each 0 is part of the match, so 0.00 would fail.
    EXPECT_NE(r->body.find(R"("Balance":0,"BalanceWithJobs":0,)"), std::string::npos) << r->body;
    // Inside lines too, and in the XML form; quantities and prices stay as they are.
    r = api("invoice/2");
    // The pattern wants exactly two digits between the point and the comma, so 35.0 or 35.005
    // would not match.
    EXPECT_TRUE(std::regex_search(r->body, std::regex(R"("Amount":\d+\.\d\d,"DetailType":"SalesItemLineDetail")")))
        << r->body;
    // 370.0 with one decimal is how a JSON library prints the double by itself. The trailing comma
    // keeps the correct 370.00 from matching.
    EXPECT_EQ(r->body.find(R"("TotalAmt":370.0,)"), std::string::npos);
    r = api("customer/2", "application/xml");
    EXPECT_NE(r->body.find("<Balance>370.00</Balance>"), std::string::npos) << r->body;
}

TEST_F(Wire, RecordsCarryTheServiceMembersBeforeTheirNames) {
    auto r = api("customer/1");
    ASSERT_TRUE(r && r->status == 200);
    const Json customer = Json::parse(r->body)["Customer"];
    // Json keeps members in the order they were written, so walking the parsed record gives their
    // order on the wire.
    std::vector<std::string> keys;
    for (const auto& [key, value] : customer.items())
        keys.push_back(key);
    // Gives a member's position, or the number of members if the key is absent.
    const auto at = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    EXPECT_LT(at("MetaData"), at("GivenName"));
    EXPECT_EQ(at("sparse"), at("domain") + 1);
    // sparse comes right after domain and MetaData four places after it, which leaves exactly two
    // members between them.
    EXPECT_EQ(at("MetaData"), at("domain") + 4);
    EXPECT_GT(at("domain"), at("IsProject"));
}

TEST_F(Wire, APageOfRecordsHasNoTotalCountButACountHas) {
    auto r = api(query("select * from Customer maxresults 2"));
    ASSERT_TRUE(r && r->status == 200);
    const Json page = Json::parse(r->body)["QueryResponse"];
    // Positions count from 1, and the start is reported even though the statement did not give
    // one.
    EXPECT_EQ(page["startPosition"], 1);
    EXPECT_EQ(page["maxResults"], 2);
    EXPECT_FALSE(page.contains("totalCount"));
    r = api(query("select count(*) from Customer"));
    EXPECT_TRUE(Json::parse(r->body)["QueryResponse"]["totalCount"].is_number());
}

TEST_F(Wire, FaultsInTheServicesWording) {
    // A request path followed by what its fault must say. element names the offending member, and
    // is expected only for the malformed ids.
    struct Case {
        // The pdf row shows that the id is checked on that route as well. Ids must be whole
        // numbers: 1.5 is refused just like letters, while 9999 is well formed and so gets as far
        // as a lookup.
        std::string path, code, message, detail, element;
    } cases[] = {
        {"customer/1.5", "2030", "Invalid ID", "Id should be a valid number. Supplied value:1.5", "Id"},
        {"customer/abc", "2030", "Invalid ID", "Id should be a valid number. Supplied value:abc", "Id"},
        {"invoice/4x/pdf", "2030", "Invalid ID", "Id should be a valid number. Supplied value:4x", "Id"},
        {"customer/9999", "610", "Object Not Found",
         "Object Not Found: Something you're trying to use has been made inactive or deleted. Check the accounts, "
         "customers, items, vendors or employees.",
         ""},
        {query("select * from Custmoer"), "4001", "Invalid query", "invalid context declaration: Custmoer", ""},
        {query("select * from Customer where"), "4000", "Error parsing query", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = api(c.path);
        ASSERT_TRUE(r);
        // An unknown record is also answered with 400 and not 404, so clients have to tell the
        // cases apart by the fault code.
        EXPECT_EQ(r->status, 400);
        const Json error = Json::parse(r->body)["Fault"]["Error"][0];
        EXPECT_EQ(error["code"], c.code);
        EXPECT_EQ(error["Message"], c.message);
        // The rest of a parser message depends on where parsing stopped, so only its fixed
        // beginning is compared for 4000.
        if (c.code == "4000")
            EXPECT_EQ(error["Detail"].get<std::string>().rfind("QueryParserError: Encountered ", 0), 0u);
        else
            EXPECT_EQ(error["Detail"], c.detail);
        EXPECT_EQ(error["element"], c.element);
    }
}

TEST_F(Wire, TheRefreshAnswerHasTheIdentityServicesMembers) {
    httplib::Client client(server->base_url());
    // The app's credentials come from the sandbox itself, so the test holds no copy that could go
    // out of step. The token endpoint takes them as basic authentication.
    const Json install = Json::parse(client.Get("/_sandbox/install")->body)["development"];
    client.set_basic_auth(install["client_id"].get<std::string>(), install["client_secret"].get<std::string>());
    auto r = client.Post("/oauth2/v1/tokens/bearer",
                         "grant_type=refresh_token&refresh_token=" + (*token)["refresh_token"].get<std::string>(),
                         "application/x-www-form-urlencoded");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    // The refresh may have rotated the refresh token, so the new one is written back into the
    // shared token at the end of the test.
    const Json answer = Json::parse(r->body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items())
        keys.push_back(key);
    // Comparing the whole list pins the order and also catches a member that is added or missing.
    EXPECT_EQ(keys, (std::vector<std::string> {"token_type", "access_token", "refresh_token", "expires_in",
                                               "x_refresh_token_expires_in", "id_token"}));
    EXPECT_EQ(answer["token_type"], "bearer");
    EXPECT_EQ(answer["x_refresh_token_expires_in"], 8726400);
    // The grant included openid: a JWT whose claims name the app and the company.
    const std::string jwt = answer["id_token"];
    // A JWT is three parts joined by dots: header, claims and signature.
    ASSERT_EQ(std::count(jwt.begin(), jwt.end(), '.'), 2) << jwt;
    // Cuts out the middle part. With dots at 3 and 10 it starts at 4 and takes 10 - 3 - 1 = 6
    // characters.
    std::string claims = jwt.substr(jwt.find('.') + 1, jwt.rfind('.') - jwt.find('.') - 1), decoded;
    // A JWT uses the URL form of base64, so its two special characters are mapped back to the
    // standard ones before decoding.
    for (char& c : claims)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    // JWT parts drop the padding, which is restored to a multiple of four: 10 characters get 2
    // signs, and 8 get none because the outer remainder turns 4 into 0.
    claims.append((4 - claims.size() % 4) % 4, '=');
    ASSERT_TRUE(base64_decode(claims, decoded));
    const Json parsed = Json::parse(decoded);
    // The audience is a list holding the client id, not a bare string.
    EXPECT_EQ(parsed["aud"], Json::array({install["client_id"]}));
    EXPECT_EQ(parsed["realmid"], (*token)["realm"]);
    EXPECT_EQ(parsed["iss"], "https://oauth.platform.intuit.com/op/v1");
    (*token)["refresh_token"] = answer["refresh_token"];
}

// Pages are cut from the records in the statement's order, kept until the data change: a
// write shows in the next page, and every page agrees with the whole list.
TEST_F(Wire, PagesFollowTheOrderAndTheWrites) {
    // Reduces an answer to its customer ids in order. An answer without a Customer member gives an
    // empty list, so a page past the end adds nothing.
    const auto ids = [](const std::string& body) {
        std::vector<std::string> out;
        for (const Json& r : Json::parse(body)["QueryResponse"].value("Customer", Json::array()))
            out.push_back(r["Id"]);
        return out;
    };
    std::vector<std::string> whole = ids(api(query("select * from Customer order by DisplayName desc"))->body);
    std::vector<std::string> paged;
    // Start positions count from 1 and move on by the page size. With five customers the pages
    // start at 1, 3 and 5, and the last holds one record.
    for (int start = 1; start <= static_cast<int>(whole.size()); start += 2) {
        auto page = ids(api(query("select * from Customer order by DisplayName desc startposition " +
                                  std::to_string(start) + " maxresults 2"))
                            ->body);
        paged.insert(paged.end(), page.begin(), page.end());
    }
    // Equal lists mean that no record was skipped, repeated or reordered where one page meets the
    // next.
    EXPECT_EQ(paged, whole);

    httplib::Client client(server->base_url());
    const std::string realm = (*token)["realm"];
    auto created = client.Post(
        ("/v3/company/" + realm + "/customer").c_str(),
        {{"Authorization", "Bearer " + (*token)["access_token"].get<std::string>()}, {"Accept", "application/json"}},
        R"({"DisplayName": "Zzz Last Of All"})", "application/json");
    ASSERT_TRUE(created && created->status == 200) << (created ? created->body : "");
    const std::string id = Json::parse(created->body)["Customer"]["Id"];
    // The new name sorts last, so in descending order it must come first. An ordering kept from
    // before the write would still show the old first record here.
    EXPECT_EQ(ids(api(query("select * from Customer order by DisplayName desc maxresults 1"))->body),
              std::vector<std::string> {id});
}

// Reads and writes from many clients at once are all answered, and every write is kept.
TEST_F(Wire, ConcurrentReadsAndWritesAreAllAnswered) {
    const auto count = [] {
        return Json::parse(api(query("select count(*) from Customer"))->body)["QueryResponse"]["totalCount"].get<int>();
    };
    const int before = count();
    std::vector<std::thread> clients;
    std::atomic<int> failures {0};
    // Eight clients with ten rounds each give the 80 writes counted at the end. t is captured by
    // value because the loop changes it while the threads run; failures is shared and therefore
    // atomic.
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([t, &failures] {
            httplib::Client client(server->base_url());
            const std::string realm = (*token)["realm"];
            const httplib::Headers headers = {
                {"Authorization", "Bearer " + (*token)["access_token"].get<std::string>()},
                {"Accept", "application/json"}};
            for (int i = 0; i < 10; ++i) {
                auto read = client.Get(
                    ("/v3/company/" + realm + "/" + query("select * from Invoice order by TotalAmt")).c_str(), headers);
                auto one = client.Get(("/v3/company/" + realm + "/customer/1").c_str(), headers);
                // Thread and round make each name unique, such as "Client 3-7". A repeated name
                // would be refused as a duplicate and counted as a failure.
                const std::string name = "Client " + std::to_string(t) + "-" + std::to_string(i);
                auto write = client.Post(("/v3/company/" + realm + "/customer").c_str(), headers,
                                         Json {{"DisplayName", name}}.dump(), "application/json");
                // The result is tested before its status is read, since a request that got no
                // answer has no status. Going by pointer avoids copying the results.
                for (const auto* r : {&read, &one, &write})
                    if (!*r || (*r)->status != 200) ++failures;
            }
        });
    // All threads must be done before failures and the count are read, and before failures goes
    // out of scope.
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(failures, 0);
    // Catches writes that were answered with 200 but lost to another write at the same moment.
    EXPECT_EQ(count(), before + 80);
}

// Each call parses the file again, so the first test below can strip records from its own copy.
Json seed() { return Json::parse(test_support::read_file(VARMO_SANDBOX_SEED_FILE).value_or("")); }

std::map<std::string, std::string> period(const std::string& start, const std::string& end) {
    return {{"start_date", start}, {"end_date", end}};
}

// Without data, ProfitAndLoss and BalanceSheet keep their sections (a header and an empty
// summary, no inner rows, the computed lines a summary alone); the others have no rows.
TEST(Reports, WithoutDataTheStatementsKeepTheirSkeleton) {
    Store store;
    std::string error;
    Json empty = seed();
    // records is a reference into empty, so the assignment clears the list in place. The accounts,
    // items, names and tax set-up stay; what is cleared keeps its key with an empty array.
    for (auto& [kind, records] : empty["entities"].items())
        if (kind != "CompanyInfo" && kind != "Account" && kind != "Item" && kind != "Term" && kind != "TaxCode" &&
            kind != "TaxRate" && kind != "Customer" && kind != "Vendor")
            records = Json::array();
    // Opening balances put amounts on the accounts without any transaction, so they have to go too
    // before the books count as empty.
    for (Json& account : empty["entities"]["Account"])
        account.erase("OpeningBalance");
    ASSERT_TRUE(store.load(empty, error)) << error;
    const Json pl = build_report(store, "ProfitAndLoss", period("2025-01-01", "2025-12-31"));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(pl["Header"]["Option"].back(), (Json {{"Name", "NoReportData"}, {"Value", "true"}}));
    std::vector<std::string> groups;
    for (const Json& row : pl["Rows"]["Row"]) {
        groups.push_back(row["group"]);
        EXPECT_EQ(row["type"], "Section");
        EXPECT_FALSE(row.contains("Rows"));
        EXPECT_EQ(row["Summary"]["ColData"][1]["value"], "");
        // Only the five sections that gather accounts have a header. The computed lines, such as
        // GrossProfit and NetIncome, must not have one, and the comparison of two booleans checks
        // both directions.
        EXPECT_EQ(row.contains("Header"), row["group"] == "Income" || row["group"] == "COGS" ||
                                              row["group"] == "Expenses" || row["group"] == "OtherIncome" ||
                                              row["group"] == "OtherExpenses");
    }
    // The order is part of the check: each computed line follows the sections it is worked out
    // from.
    EXPECT_EQ(groups, (std::vector<std::string> {"Income", "COGS", "GrossProfit", "Expenses", "NetOperatingIncome",
                                                 "OtherIncome", "OtherExpenses", "NetOtherIncome", "NetIncome"}));
    EXPECT_EQ(pl["Rows"]["Row"][0]["Header"]["ColData"][0]["value"], "Income");
    EXPECT_EQ(pl["Rows"]["Row"][0]["Summary"]["ColData"][0]["value"], "Total Income");

    const Json bs = build_report(store, "BalanceSheet", period("2025-01-01", "2025-12-31"));
    EXPECT_EQ(bs["Header"]["Option"].back()["Value"], "true");
    // Assets on one side, liabilities with equity on the other. Fatal, because the first row is
    // indexed next.
    ASSERT_EQ(bs["Rows"]["Row"].size(), 2u);
    EXPECT_EQ(bs["Rows"]["Row"][0]["group"], "TotalAssets");
    EXPECT_FALSE(bs["Rows"]["Row"][0].contains("Rows"));
    const Json tb = build_report(store, "TrialBalance", period("2025-01-01", "2025-12-31"));
    // An empty object and not one with an empty Row list, so readers must allow for Row being
    // absent.
    EXPECT_EQ(tb["Rows"], Json::object());
}

TEST(Reports, HeadersAndColumnsAsTheServiceWritesThem) {
    Store store;
    std::string error;
    ASSERT_TRUE(store.load(seed(), error)) << error;
    auto params = period("2025-01-01", "2026-12-31");
    params["customer"] = "1";
    // A list of ids is one parameter value and has to come back in the header exactly as sent,
    // commas included, for each report.
    params["vendor"] = "2,3";
    for (const std::string& name : report_names()) {
        SCOPED_TRACE(name);
        const Json doc = build_report(store, name, params);
        EXPECT_EQ(doc["Header"]["Customer"], "1");
        EXPECT_EQ(doc["Header"]["Vendor"], "2,3");
        // Comparing with the condition checks both sides: GeneralLedger must lack the member and
        // the other reports must have it. The column check below does the same for MetaData, which
        // only ProfitAndLoss carries.
        EXPECT_EQ(doc["Header"].contains("SummarizeColumnsBy"), name != "GeneralLedger");
        for (const Json& column : doc["Columns"]["Column"])
            EXPECT_EQ(column.contains("MetaData"), name == "ProfitAndLoss") << column.dump();
    }
}

} // namespace
} // namespace sandbox
