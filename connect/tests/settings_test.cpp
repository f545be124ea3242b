// The environment of a request: the only one configured, or the one whose public URL has the
// request's host (one instance may serve both environments, each on its own host).

#include "settings.hpp"
#include "support/temp_dir.hpp"
#include "wexlib/encdec.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Writes a whole settings document to a scratch file and loads it the way a file is loaded, with
// new keys on each call, so no key is fixed in the test.
connect_service::Settings load(const nlohmann::json& environments) {
    test_support::TempDir dir("varmo-connect-settings");
    nlohmann::json doc = {{"public_url", "https://connect.example.com"},
                          {"port_token_key", wexlib::encdec::gen_key()},
                          {"storage_key", wexlib::encdec::gen_key()},
                          {"database", "unused.db"}};
    // Merges at the top level: "production" and "development" become siblings of "public_url", and
    // a key given in both would take the caller's value.
    doc.update(environments);
    connect_service::Settings settings;
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value; a failed load is reported and the test goes on.
    EXPECT_TRUE(settings.load(dir.write("s.json", doc.dump()).string()))
        << (settings.errors().empty() ? "" : settings.errors()[0]);
    return settings;
}

TEST(ConnectSettings, TheRequestsHostPicksTheEnvironment) {
    const nlohmann::json app = {{"client_id", "id"}, {"client_secret", "secret"}};
    nlohmann::json dev = app;
    // Only development gets its own URL; production has none and is expected to answer on the
    // top-level one.
    dev["public_url"] = "https://connect-dev.example.com:8443";
    const auto both = load({{"production", app}, {"development", dev}});
    const auto only = load({{"development", app}});
    struct Case {
        const connect_service::Settings* settings;
        const char* host;
        const char* environment; // nullptr: none
    };
    // Host matching ignores case and accepts a missing port: "connect-dev.example.com" still finds
    // the URL with :8443. With two environments an unknown or empty host finds none, while a
    // single environment takes any host.
    const Case cases[] = {
        {&both, "connect.example.com", "production"},
        {&both, "CONNECT.example.com", "production"},
        {&both, "connect-dev.example.com:8443", "development"},
        {&both, "connect-dev.example.com", "development"},
        {&both, "evil.example.com", nullptr},
        {&both, "", nullptr},
        {&only, "anything.example.com", "development"},
    };
    for (const Case& c : cases) {
        const connect_service::Environment* env = c.settings->environment_for_host(c.host);
        if (!c.environment) {
            EXPECT_EQ(env, nullptr) << c.host;
            continue;
        }
        // Ends the test here, since the next line dereferences env.
        ASSERT_NE(env, nullptr) << c.host;
        EXPECT_EQ(env->name, c.environment) << c.host;
    }
    const auto* development = both.environment_for_host("connect-dev.example.com:8443");
    const auto* production = both.environment_for_host("connect.example.com");
    ASSERT_TRUE(development && production);
    // The port of the public URL must stay in the redirect URI.
    EXPECT_EQ(development->redirect_uri(), "https://connect-dev.example.com:8443/varmo/app/oauth/both_req2");
    EXPECT_EQ(production->redirect_uri(), "https://connect.example.com/varmo/app/oauth/both_req2");
    EXPECT_EQ(production->authorize_url, "https://appcenter.intuit.com/connect/oauth2");
    EXPECT_EQ(development->api_host, "https://sandbox-quickbooks.api.intuit.com");
    EXPECT_EQ(production->api_host, "https://quickbooks.api.intuit.com");
}

} // namespace
