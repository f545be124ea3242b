#include "intuit/oauth.hpp"

#include "http_fake_transport.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::FakeTransport;

intuit::OAuthConfig config(const std::string& token_url = "https://oauth.test/tokens/bearer") {
    intuit::OAuthConfig c;
    c.client_id = "client";
    c.client_secret = "secret";
    c.redirect_uri = "https://connect.test/varmo/app/oauth/both_req2";
    c.environment = "sandbox";
    c.token_url = token_url;
    return c;
}

TEST(IntuitOAuth, RefreshPostsBasicAuthAndFormBody) {
    FakeTransport fake;
    fake.answer(
        200,
        R"({"token_type":"bearer","access_token":"AT-new","refresh_token":"RT-new","expires_in":3600,"x_refresh_token_expires_in":8726400})");
    intuit::OAuthClient client(config(), fake);
    EXPECT_FALSE(client.has_access_token());
    client.refresh("RT+old/1=");

    ASSERT_EQ(fake.requests.size(), 1u);
    const auto& sent = fake.requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "https://oauth.test/tokens/bearer");
    EXPECT_EQ(FakeTransport::header(sent, "Authorization"), "Basic Y2xpZW50OnNlY3JldA=="); // client:secret
    EXPECT_EQ(FakeTransport::header(sent, "Accept"), "application/json");
    EXPECT_EQ(FakeTransport::header(sent, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.body, "grant_type=refresh_token&refresh_token=RT%2Bold%2F1%3D");
    EXPECT_TRUE(client.has_access_token());
    EXPECT_EQ(client.access_token(), "AT-new");
    EXPECT_EQ(client.refresh_token(), "RT-new");
    EXPECT_EQ(client.expires_in(), 3600);
}

TEST(IntuitOAuth, RefreshAnswerVariants) {
    struct Case {
        const char* body;
        const char* refresh_token;
        long expires_in;
    };
    const Case cases[] = {
        {R"({"access_token":"AT","expires_in":"3600"})", "RT-old", 3600}, // no new token: keep the old one
        {R"({"access_token":"AT","refresh_token":"","expires_in":3600.0})", "RT-old", 3600},
        {R"({"access_token":"AT","refresh_token":"RT-2"})", "RT-2", 0},
    };
    for (const Case& c : cases) {
        FakeTransport fake;
        fake.answer(200, c.body);
        intuit::OAuthClient client(config(), fake);
        client.refresh("RT-old");
        EXPECT_EQ(client.access_token(), "AT") << c.body;
        EXPECT_EQ(client.refresh_token(), c.refresh_token) << c.body;
        EXPECT_EQ(client.expires_in(), c.expires_in) << c.body;
    }
}

TEST(IntuitOAuth, RefusalCarriesStatusAndServiceText) {
    struct Case {
        long status;
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {400, R"({"error_description":"Incorrect or invalid refresh token","error":"invalid_grant"})",
         "Intuit token refresh failed with HTTP status 400: invalid_grant (Incorrect or invalid refresh token)"},
        {401, R"({"error":"invalid_client"})", "Intuit token refresh failed with HTTP status 401: invalid_client"},
        {503, "<html><title>Service Unavailable</title></html>", "Intuit token refresh failed with HTTP status 503"},
        {500, "", "Intuit token refresh failed with HTTP status 500"},
    };
    for (const Case& c : cases) {
        FakeTransport fake;
        // A 5xx is reported once every attempt got it; a 4xx at once.
        const int attempts = c.status >= 500 ? intuit::OAuthClient::MAX_ATTEMPTS : 1;
        for (int i = 0; i < attempts; ++i)
            fake.answer(c.status, c.body, {{"intuit_tid", "1-tid"}});
        intuit::OAuthClient client(config(), fake);
        std::vector<double> sleeps;
        client.set_sleep([&](double s) { sleeps.push_back(s); });
        try {
            client.refresh("RT-old");
            ADD_FAILURE() << c.status;
        } catch (const intuit::OAuthError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.intuit_tid(), "1-tid");
            EXPECT_EQ(e.error(), c.status == 400 ? "invalid_grant" : c.status == 401 ? "invalid_client" : "");
        }
        EXPECT_FALSE(client.has_access_token());
        EXPECT_EQ(client.refresh_token(), "");
        EXPECT_EQ(fake.requests.size(), static_cast<std::size_t>(attempts)) << c.status;
        EXPECT_EQ(sleeps.size(), static_cast<std::size_t>(attempts - 1)) << c.status;
    }
}

// The identity service's passing trouble (a 5xx, a reset connection) is waited out.
TEST(IntuitOAuth, TransientRefreshFailuresAreRetried) {
    FakeTransport fake;
    fake.answer(503, "<html/>").no_answer(true).answer(200, R"({"access_token":"AT-new","refresh_token":"RT-new"})");
    intuit::OAuthClient client(config(), fake);
    std::vector<double> sleeps;
    client.set_sleep([&](double s) { sleeps.push_back(s); });
    client.refresh("RT-old");
    EXPECT_EQ(client.access_token(), "AT-new");
    EXPECT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(sleeps, (std::vector<double> {1.0, 2.0}));
}

// The code of a native app's authorization goes to the same endpoint as a refresh, with its
// redirect URI and PKCE verifier; it is sent once, since a code exchanged twice poisons it.
TEST(IntuitOAuth, CodeExchangeSendsTheGrantOnceAndKeepsTheTokens) {
    struct Case {
        const char* code;
        const char* redirect_uri;
        const char* verifier;
        const char* body;
    };
    const Case cases[] = {
        {"C+1", "https://c.test/r", "",
         "grant_type=authorization_code&code=C%2B1&redirect_uri=https%3A%2F%2Fc.test%2Fr"},
        {"C+1", "https://c.test/r", "v-1",
         "grant_type=authorization_code&code=C%2B1&redirect_uri=https%3A%2F%2Fc.test%2Fr&code_verifier=v-1"},
        {"C/1", "http://localhost:8765/callback", "",
         "grant_type=authorization_code&code=C%2F1&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2Fcallback"},
        {"C/1", "http://localhost:8765/callback", "v-1.2_3~",
         "grant_type=authorization_code&code=C%2F1&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2Fcallback"
         "&code_verifier=v-1.2_3~"},
    };
    for (const Case& c : cases) {
        FakeTransport fake;
        fake.answer(200, R"({"access_token":"AT","refresh_token":"RT","expires_in":3600})");
        intuit::OAuthClient client(config(), fake);
        client.exchange_code(c.code, c.redirect_uri, c.verifier);
        ASSERT_EQ(fake.requests.size(), 1u);
        EXPECT_EQ(fake.requests[0].body, c.body);
        EXPECT_EQ(FakeTransport::header(fake.requests[0], "Authorization"), "Basic Y2xpZW50OnNlY3JldA==");
        EXPECT_EQ(client.access_token(), "AT");
        EXPECT_EQ(client.refresh_token(), "RT");
        EXPECT_EQ(client.expires_in(), 3600);
    }

    // A refused exchange is reported, and not repeated: a code is spent once sent.
    for (const int status : {500, 503}) {
        FakeTransport fake;
        fake.answer(status, status == 503 ? "<html/>" : "").answer(200, R"({"access_token":"AT"})");
        intuit::OAuthClient client(config(), fake);
        try {
            client.exchange_code("C", "https://c.test/r");
            ADD_FAILURE() << "a " << status << " must be reported";
        } catch (const intuit::OAuthError& e) {
            EXPECT_EQ(e.status(), status);
            EXPECT_EQ(std::string(e.what()),
                      "Intuit authorization code exchange failed with HTTP status " + std::to_string(status));
        }
        EXPECT_EQ(fake.requests.size(), 1u);
    }
}

TEST(IntuitOAuth, UnusableSuccessIsNoRefusal) {
    for (const char* body : {"", "<html/>", R"({"token_type":"bearer"})"}) {
        FakeTransport fake;
        fake.answer(200, body);
        intuit::OAuthClient client(config(), fake);
        try {
            client.refresh("RT-old");
            ADD_FAILURE() << body;
        } catch (const intuit::OAuthError&) {
            ADD_FAILURE() << "an answer of 200 is no refusal: " << body;
        } catch (const wexlib::ServiceError& e) {
            EXPECT_STREQ(e.what(), "Intuit token refresh answered without an access token");
        }
        EXPECT_FALSE(client.has_access_token());
    }
}

TEST(IntuitOAuth, CredentialsGoOnlyToHttpsOrLoopback) {
    FakeTransport fake;
    intuit::OAuthClient client(config("http://oauth.example.com/tokens"), fake);
    EXPECT_THROW(client.refresh("RT"), wexlib::ServiceError);
    EXPECT_TRUE(fake.requests.empty());

    fake.answer(200, R"({"access_token":"AT"})");
    intuit::OAuthClient local(config("http://localhost:9000/tokens"), fake);
    local.refresh("RT");
    EXPECT_EQ(fake.requests.size(), 1u);
}

TEST(IntuitOAuth, UserInfoUsesTheEnvironmentEndpointAndBearer) {
    FakeTransport fake;
    fake.answer(200, R"({"sub":"1182","givenName":"Craig","email":"craig@example.com"})");
    fake.answer(401, R"({"error":"invalid_token"})");
    fake.answer(200, "{}");
    intuit::OAuthClient client(config(), fake);
    EXPECT_EQ(client.user_info("AT-1"), R"({"sub":"1182","givenName":"Craig","email":"craig@example.com"})");
    EXPECT_EQ(fake.requests[0].method, "GET");
    EXPECT_EQ(fake.requests[0].url, "https://sandbox-accounts.platform.intuit.com/v1/openid_connect/userinfo");
    EXPECT_EQ(FakeTransport::header(fake.requests[0], "Authorization"), "Bearer AT-1");
    try {
        client.user_info("AT-1");
        ADD_FAILURE();
    } catch (const intuit::OAuthError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_STREQ(e.what(), "Intuit user information request failed with HTTP status 401: invalid_token");
    }

    intuit::OAuthConfig production = config();
    production.environment = "production";
    intuit::OAuthClient other(production, fake);
    other.user_info("AT-2");
    EXPECT_EQ(fake.requests[2].url, "https://accounts.platform.intuit.com/v1/openid_connect/userinfo");
}

} // namespace
