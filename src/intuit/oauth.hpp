#pragma once
// A small OAuth 2.0 client for Intuit's identity service: code exchange, token refresh and
// user information.

#include "wexlib/http.hpp"
#include "wexlib/service_error.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace intuit {

/// Intuit's real endpoints; the installation settings may point elsewhere (the sandbox).
inline constexpr const char* INTUIT_TOKEN_URL = "https://oauth.platform.intuit.com/oauth2/v1/tokens/bearer";
inline constexpr const char* INTUIT_USERINFO_URL_SANDBOX =
    "https://sandbox-accounts.platform.intuit.com/v1/openid_connect/userinfo";
inline constexpr const char* INTUIT_USERINFO_URL_PRODUCTION =
    "https://accounts.platform.intuit.com/v1/openid_connect/userinfo";

/// The scopes a connect asks for: the Accounting API, and the user information that `company
/// userinfo` reads.
inline constexpr const char* INTUIT_SCOPES = "com.intuit.quickbooks.accounting openid profile email phone address";

/// The identity service refused a request; status() is the HTTP status of its answer and
/// what() names it with the service's error text (never a token or the client secret).
class OAuthError : public wexlib::ServiceError {
public:
    OAuthError(long status, const std::string& message, std::string intuit_tid = {}, std::string error = {});
    /// The HTTP status of the refusing answer.
    long status() const { return status_; }
    /// OAuth's error code of the answer ("invalid_grant", "invalid_client"), "" when it had none.
    const std::string& error() const { return error_; }
    /// Intuit's transaction id of the answer, "" when it had none.
    const std::string& intuit_tid() const { return intuit_tid_; }

private:
    long status_;
    std::string intuit_tid_;
    std::string error_;
};

/// The values the client is built from, plus the two endpoints.
struct OAuthConfig {
    std::string client_id;
    std::string client_secret;
    std::string redirect_uri;
    std::string environment; // "sandbox" | "production"
    std::string token_url = INTUIT_TOKEN_URL;
    std::string userinfo_url; // empty: Intuit's endpoint of the environment
};

/// The OAuth client of one company; it holds tokens only after a successful refresh.
class OAuthClient {
public:
    /// Keeps the configuration and the transport (which must outlive the client).
    OAuthClient(OAuthConfig config, wexlib::http::Transport& transport);

    /// POSTs grant_type=refresh_token to the token endpoint with HTTP Basic client
    /// credentials. On 200 keeps the new access token, the refresh token (the old one when
    /// the answer has none) and expires_in. Throws OAuthError(status) on any other status,
    /// wexlib::ServiceError for an endpoint that is not https/loopback or a 200 answer
    /// without an access token, wexlib::NetworkError when no answer came.
    void refresh(const std::string& refresh_token);

    /// POSTs grant_type=authorization_code with the code, the redirect URI the code was
    /// issued for and, when not empty, the PKCE code_verifier, with HTTP Basic client
    /// credentials; keeps the tokens as refresh does (an answer without a refresh token
    /// leaves it ""). Throws as refresh does, after one attempt: a code is single-use.
    void exchange_code(const std::string& code, const std::string& redirect_uri, const std::string& code_verifier = "");

    /// True after a successful refresh.
    bool has_access_token() const { return !access_token_.empty(); }
    /// The access token of the last refresh, "" before.
    const std::string& access_token() const { return access_token_; }
    /// The refresh token to keep from now on, "" before a refresh.
    const std::string& refresh_token() const { return refresh_token_; }
    /// The lifetime in seconds the last refresh announced, 0 when unknown.
    long expires_in() const { return expires_in_; }

    /// GETs the user information with the access token as Bearer; returns the body text
    /// (a JSON object). Throws OAuthError(status) on a status other than 200, and the
    /// failures of refresh for the endpoint and the network.
    std::string user_info(const std::string& access_token);

    /// The configuration the client was built from.
    const OAuthConfig& config() const { return config_; }
    /// Replaces the wait between attempts of a refresh (a real sleep; tests record it).
    void set_sleep(std::function<void(double)> sleep) { sleep_ = std::move(sleep); }
    /// Attempts of a refresh in all, when the service answers 5xx or the network drops it.
    static constexpr int MAX_ATTEMPTS = 4;

private:
    // The token endpoint's request with the form, up to max_attempts attempts, and its answer:
    // refresh_token is kept when the answer names none; a refusal's text begins with refused.
    void token_request(const std::vector<std::pair<std::string, std::string>>& form, const std::string& refresh_token,
                       const char* refused, int max_attempts);

    OAuthConfig config_;
    wexlib::http::Transport& transport_;
    std::string access_token_;
    std::string refresh_token_;
    long expires_in_ = 0;
    std::function<void(double)> sleep_;
};

} // namespace intuit
