// The sandbox fixture itself: the sandbox starts, writes files varmo can use, answers the
// API with the tokens it wrote, obeys its controls and runs the connect flow end to end.

#ifdef VARMO_SANDBOX_BIN

#include "harness.hpp"
#include "sandbox_fixture.hpp"

#include <httplib.h>

#include <regex>

namespace {

using e2e::SandboxProcess;
using e2e::TempDir;
using Json = nlohmann::ordered_json;

// Asks for JSON as well as passing the token: without that Accept header the service answers in
// XML, which Json::parse would reject. Requests that want XML or a PDF therefore build their own
// headers.
httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
}

// All steps share one sandbox and one token pair, so their order matters: the log counts depend on
// the requests made before them, and the access token works only until the step that expires it.
TEST(SandboxSmoke, WrittenConfigTokensServeTheApiAndControlsShapeAnswers) {
    SandboxProcess sandbox;
    TempDir dir;
    const Json tokens = sandbox.write_config(dir.path().string());
    sandbox.write_install((dir / "install.json").string());

    // Both files in the layout varmo writes itself; the secrets owner-only.
    const std::string company_file = (dir / (SandboxProcess::realm() + ".json")).string();
    const auto company = TempDir::read_file(company_file);
    ASSERT_TRUE(company);
    EXPECT_EQ(company->back(), '}');
    EXPECT_NE(company->find("  \"name\": \"Caf\\u00e9 Sandbox Co.\",\n"), std::string::npos) << *company;
    EXPECT_EQ(TempDir::mode(company_file), 0600u);
    EXPECT_EQ(TempDir::mode(dir / "install.json"), 0600u);
    const Json parsed = Json::parse(*company);
    std::vector<std::string> members;
    for (const auto& [key, value] : parsed.items())
        members.push_back(key);
    // ordered_json keeps the members in file order, so this comparison checks their order as well
    // as their names. A plain nlohmann::json would hand them over sorted by name.
    EXPECT_EQ(members, (std::vector<std::string> {"access_token", "refresh_token", "expires", "last_refresh_time",
                                                  "name", "intuit_company_id"}));
    EXPECT_EQ(parsed["access_token"], tokens["access_token"]);
    const Json install = Json::parse(*TempDir::read_file(dir / "install.json"));
    EXPECT_EQ(install["development"]["api_host"], sandbox.base_url());
    EXPECT_EQ(install["port_token_key"].get<std::string>().size(), 44u);

    auto client = sandbox.client();
    const std::string api = "/v3/company/" + SandboxProcess::realm();
    // A GET query whose value holds an escaped apostrophe and a blank sent as "+".
    auto r = client.Get((api + "/query?query=select+*+from+customer+where+DisplayName+%3D+%27amy%5C%27s+bird+"
                               "sanctuary%27&minorversion=75")
                            .c_str(),
                        bearer(parsed["access_token"]));
    // The result is false when no answer arrived at all, and reading r-> would then be invalid. An
    // ASSERT ends the test here, where an EXPECT would run on into the next line.
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json found = Json::parse(r->body)["QueryResponse"]["Customer"];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["DisplayName"], "Amy's Bird Sanctuary");
    const Json log = sandbox.request_log("/v3/");
    ASSERT_EQ(log.size(), 1u);
    // The log holds the decoded query: "+" has become a blank, %3D "=", and %5C%27 a backslash and
    // an apostrophe. The doubled backslash is only C++ escaping for a single one.
    EXPECT_EQ(log[0]["query"]["query"], "select * from customer where DisplayName = 'amy\\'s bird sanctuary'");
    EXPECT_EQ(log[0]["headers"]["Authorization"], "Bearer ***");

    // Without a JSON Accept header the service answers in its native XML.
    r = client.Get((api + "/customer/1").c_str(),
                   {{"Authorization", "Bearer " + parsed["access_token"].get<std::string>()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/xml;charset=UTF-8");
    EXPECT_NE(r->body.find("<Customer domain=\"QBO\" sparse=\"false\">"), std::string::npos) << r->body;
    // The XML read above also went to /customer/1. Left in the log, it would make the count under
    // /customer/ below three instead of two.
    sandbox.clear_log();

    // One throttled answer, then the service is back.
    sandbox.fail_next_preset("/v3/", "throttle");
    // The preset was installed with the default count of 1, so this request uses it up and the
    // identical one after it gets through.
    r = client.Get((api + "/customer/1").c_str(), bearer(parsed["access_token"]));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->get_header_value("Retry-After"), "1");
    // This answer spells its members "fault" and "error" in lower case, while the validation
    // answers in the next test use "Fault" and "Error". JSON names are case-sensitive, so the two
    // spellings can't be swapped.
    EXPECT_EQ(Json::parse(r->body)["fault"]["error"][0]["code"], "3001");
    r = client.Get((api + "/customer/1").c_str(), bearer(parsed["access_token"]));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const Json statuses = sandbox.request_log("/v3/company/" + SandboxProcess::realm() + "/customer/");
    ASSERT_EQ(statuses.size(), 2u); // failed requests are logged too, as soon as they are answered
    EXPECT_EQ(statuses[0]["status"], 429);
    EXPECT_EQ(statuses[1]["status"], 200);

    // An expired access token gets the gateway's 401; a refresh through the token endpoint
    // with the installation's client credentials gives a working one.
    EXPECT_EQ(sandbox.expire_access_tokens(parsed["access_token"]), 1);
    r = client.Get((api + "/customer/1").c_str(), bearer(parsed["access_token"]));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Bearer realm=\"Intuit\", error=\"invalid_token\"");
    // The credentials stay set on this client for its later requests, so the last read names its
    // bearer header explicitly.
    client.set_basic_auth(install["development"]["client_id"].get<std::string>().c_str(),
                          install["development"]["client_secret"].get<std::string>().c_str());
    r = client.Post("/oauth2/v1/tokens/bearer",
                    "grant_type=refresh_token&refresh_token=" + parsed["refresh_token"].get<std::string>(),
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json refreshed = Json::parse(r->body);
    EXPECT_EQ(refreshed["expires_in"], 3600);
    r = client.Get((api + "/customer/1").c_str(), bearer(refreshed["access_token"]));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// Follows one invoice from creation through replay, PDF and deletion to the final counts. The
// later steps need the Id taken from the first answer, and the counts rely on nothing else having
// created an invoice.
TEST(SandboxSmoke, WritesReplayTheirRequestIdAndDeletedRecordsAreGone) {
    SandboxProcess sandbox;
    const Json tokens = sandbox.issue_tokens();
    auto client = sandbox.client();
    const httplib::Headers headers = bearer(tokens["access_token"]);
    const std::string api = "/v3/company/" + SandboxProcess::realm();
    // The raw string runs over two lines. The break falls between a colon and its value, where
    // JSON allows whitespace, so the body stays valid.
    const std::string invoice = R"({"CustomerRef": {"value": "3"}, "Line": [{"Amount": 80, "DetailType":
        "SalesItemLineDetail", "SalesItemLineDetail": {"ItemRef": {"value": "1"}}}]})";
    auto first =
        client.Post((api + "/invoice?minorversion=75&requestid=key-1").c_str(), headers, invoice, "application/json");
    // The body is deliberately different: an answer equal to the first one can then only come from
    // the request id, not from processing "{}" as an invoice.
    auto again =
        client.Post((api + "/invoice?minorversion=75&requestid=key-1").c_str(), headers, "{}", "application/json");
    ASSERT_TRUE(first && again);
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(again->body, first->body); // the stored answer, verbatim; nothing created
    // The replay above changed only the body. Here the same id goes to another entity, which is
    // neither replayed nor created but refused.
    auto other = client.Post((api + "/customer?requestid=key-1").c_str(), headers, R"({"DisplayName": "X"})",
                             "application/json");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 400);
    EXPECT_EQ(Json::parse(other->body)["Fault"]["Error"][0]["code"], "6000");

    // The conversion to std::string throws if Id is a JSON number, so this also requires the
    // service to send ids as strings.
    const std::string id = Json::parse(first->body)["Invoice"]["Id"];
    auto pdf = client.Get(
        (api + "/invoice/" + id + "/pdf").c_str(),
        {{"Authorization", "Bearer " + tokens["access_token"].get<std::string>()}, {"Accept", "application/pdf"}});
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
    // rfind with position 0 tries only the start of the body, which makes it a "starts with" test.
    // The result is 0 on a match and npos otherwise.
    EXPECT_EQ(pdf->body.rfind("%PDF-", 0), 0u);

    auto deleted = client.Post((api + "/invoice?operation=delete").c_str(), headers,
                               R"({"Id": ")" + id + R"(", "SyncToken": "0"})", "application/json");
    ASSERT_TRUE(deleted);
    // Comparing the dumped text pins the member order too, and shows that nothing else of the
    // invoice is returned.
    EXPECT_EQ(Json::parse(deleted->body)["Invoice"].dump(),
              R"({"status":"Deleted","domain":"QBO","Id":")" + id + R"("})");
    auto read = client.Get((api + "/invoice/" + id).c_str(), headers);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 400);
    EXPECT_EQ(Json::parse(read->body)["Fault"]["Error"][0]["code"], "610");
    auto count = client.Get((api + "/query?query=select%20count(*)%20from%20Invoice").c_str(), headers);
    ASSERT_TRUE(count);
    // This also proves that the replay created nothing: a second invoice would have survived the
    // delete and made the count eight.
    EXPECT_EQ(Json::parse(count->body)["QueryResponse"]["totalCount"], 7); // the seed's seven again

    // reset brings back the seed: the invoice made now is gone again
    ASSERT_TRUE(client.Post((api + "/invoice").c_str(), headers, invoice, "application/json"));
    sandbox.reset();
    // Sends the token issued before the reset, so the test also expects reset to leave that token
    // usable.
    count = client.Get((api + "/query?query=select%20count(*)%20from%20Invoice").c_str(), headers);
    ASSERT_TRUE(count);
    EXPECT_EQ(Json::parse(count->body)["QueryResponse"]["totalCount"], 7);
}

// Follows the browser's road through the connect service: both_req1, the consent page's
// approve link, both_req2, and the redirect to varmo's loopback port.
TEST(SandboxSmoke, ConnectFlowRedirectsToTheLoopbackPortWithTheFiveMembers) {
    // Started without --auto-approve, so the flow stops at a consent page with status 200. With
    // that option, as in the tests below, the authorize request redirects at once.
    SandboxProcess sandbox;
    auto client = sandbox.client();
    // httplib decodes the Location it receives, so the stand-in browser encodes it again.
    auto browser = sandbox.client();
    browser.set_url_encode(true);
    // Fetches one hop without following it and returns the status with the Location of a 302, or
    // else the body. The url must begin with base_url(), whose length is cut off to leave the
    // path. No answer gives status 0, which fails the caller's status check. EXPECT is used
    // because ASSERT can't return from a lambda that yields a value.
    auto location = [&](const std::string& url) {
        const std::string path = url.substr(sandbox.base_url().size());
        auto r = browser.Get(path.c_str());
        EXPECT_TRUE(r);
        return r ? std::make_pair(r->status, r->status == 302 ? r->get_header_value("Location") : r->body)
                 : std::make_pair(0, std::string());
    };
    // Nothing needs to listen on port 45678: the test only inspects the last redirect and never
    // follows it.
    auto [status, next] =
        location(sandbox.base_url() + "/varmo/app/oauth/both_req1?cli=" + sandbox.port_token(45678) + "&store_keys=1");
    ASSERT_EQ(status, 302);
    std::tie(status, next) = location(next);
    ASSERT_EQ(status, 200); // the consent page
    std::smatch approve;
    ASSERT_TRUE(std::regex_search(next, approve, std::regex("id=\"approve\" href=\"([^\"]+)\"")));
    // approve holds iterators into next. Its group is copied into the string argument before next
    // is overwritten, and approve must not be used after this line.
    std::tie(status, next) = location(approve[1]);
    ASSERT_EQ(status, 302);
    ASSERT_EQ(next.rfind(sandbox.base_url() + "/varmo/app/oauth/both_req2?code=", 0), 0u) << next;
    std::tie(status, next) = location(next);
    ASSERT_EQ(status, 302);
    ASSERT_EQ(next.rfind("http://127.0.0.1:45678/?access_token=", 0), 0u) << next;
    // httplib hands Location over decoded; on the wire the name is Caf%C3%A9%20Sandbox%20Co.
    EXPECT_NE(next.find("&refresh_token=AB11"), std::string::npos) << next;
    EXPECT_NE(next.find("&expires=3600&intuit_company_id=9341453908059321&name=Café Sandbox Co."), std::string::npos)
        << next;
    const Json log = sandbox.request_log("/varmo/app/oauth/both_req2");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["query"]["realmId"], "9341453908059321");
    // The single entry comes from store_keys=1 in the first request, so the flag has to survive
    // every hop up to both_req2.
    EXPECT_EQ(sandbox.stored_keys().size(), 1u);

    // A token sealed with another key opens nothing: an error page and no redirect.
    auto r = client.Get("/varmo/app/oauth/both_req1?cli=gAAAAABnotatoken%3D%3D");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_FALSE(r->has_header("Location"));
}

TEST(SandboxSmoke, AuthorizeTakesOnlyRegisteredRedirectUris) {
    SandboxProcess sandbox(
        {"--auto-approve", "--client-id", "test-client", "--redirect-uri", "http://localhost:8765/callback"});
    auto client = sandbox.client();
    // redirect_uri must arrive percent-encoded, since this client sends paths exactly as given.
    const auto authorize = [&](const std::string& redirect_uri) {
        return client.Get(("/connect/oauth2?client_id=test-client&response_type=code&state=s1&scope="
                           "com.intuit.quickbooks.accounting&redirect_uri=" +
                           redirect_uri)
                              .c_str());
    };
    struct Case {
        std::string redirect_uri; // percent-encoded
        bool registered;
    };
    // The refused addresses include near misses, another port (8766 for 8765) and an added final
    // slash, so a match by prefix or by host alone would fail here.
    const std::vector<Case> cases = {
        {"http%3A%2F%2Flocalhost%3A8765%2Fcallback", true},
        {"http%3A%2F%2Flocalhost%3A8766%2Fcallback", false},
        {"http%3A%2F%2Flocalhost%3A8765%2Fcallback%2F", false},
        {"https%3A%2F%2Fevil.example%2Fvarmo%2Fapp%2Foauth%2Fboth_req2", false},
    };
    for (const auto& c : cases) {
        auto r = authorize(c.redirect_uri);
        ASSERT_TRUE(r) << c.redirect_uri;
        EXPECT_EQ(r->status, c.registered ? 302 : 400) << c.redirect_uri;
        // A refusal must also carry no Location, or the browser could still be sent on to the
        // unregistered address.
        EXPECT_EQ(r->has_header("Location"), c.registered) << c.redirect_uri;
    }
    // The sandbox's own connect stand-in is always registered.
    auto r = authorize(httplib::detail::encode_query_param(sandbox.base_url() + "/varmo/app/oauth/both_req2"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
}

// As at Intuit, a code asked for with a PKCE challenge is exchanged only with its verifier.
TEST(SandboxSmoke, ACodeWithAPkceChallengeNeedsItsVerifier) {
    SandboxProcess sandbox({"--auto-approve", "--client-id", "test-client", "--client-secret", "test-secret",
                            "--redirect-uri", "http://localhost:8765/callback"});
    auto client = sandbox.client();
    client.set_basic_auth("test-client", "test-secret");
    // Belongs with the challenge in the cases below, which is its SHA-256 hash in unpadded
    // base64url, as S256 demands. Changing one means recomputing the other.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // A new code for each case: the challenge given at authorize (empty: none).
    const auto code_for = [&](const std::string& challenge) {
        auto r = client.Get(("/connect/oauth2?client_id=test-client&response_type=code&state=s1&scope="
                             "com.intuit.quickbooks.accounting&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2Fcallback" +
                             (challenge.empty() ? "" : "&code_challenge_method=S256&code_challenge=" + challenge))
                                .c_str());
        EXPECT_TRUE(r && r->status == 302);
        // The EXPECT above doesn't stop the lambda, so r is tested again. A missing answer becomes
        // an empty code, which the loop's ASSERT_FALSE catches.
        const std::string location = r ? r->get_header_value("Location") : "";
        // The match refers into location, so location must be a named string that outlives it.
        // Without a match found has size 0 and the lambda returns an empty string.
        const std::smatch found = [&] {
            std::smatch m;
            std::regex_search(location, m, std::regex("code=([^&]+)"));
            return m;
        }();
        return found.size() > 1 ? found[1].str() : std::string();
    };
    struct Case {
        std::string challenge, verifier;
        int status;
    };
    // With a challenge, the right verifier passes, while a missing one and one with a single extra
    // character are refused. Without a challenge, both requests pass.
    const Case cases[] = {
        {"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", verifier, 200},
        {"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "", 400},
        {"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", verifier + "x", 400},
        {"", "", 200},
        {"", verifier, 200}, // a verifier without a challenge is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge + " / " + c.verifier);
        const std::string code = code_for(c.challenge);
        ASSERT_FALSE(code.empty());
        // httplib decoded the Location the code was taken from, so the code is encoded again for
        // the form body. The redirect address repeats the one given at authorize.
        std::string body = "grant_type=authorization_code&code=" + httplib::detail::encode_query_param(code) +
                           "&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2Fcallback";
        // An empty verifier leaves the parameter out altogether, so the second case tests a
        // missing code_verifier, not an empty one.
        if (!c.verifier.empty()) body += "&code_verifier=" + c.verifier;
        auto r = client.Post("/oauth2/v1/tokens/bearer", body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
    }
}

} // namespace

#endif
