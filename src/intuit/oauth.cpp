/*
 * Turns an authorization code or a refresh token into access tokens, and fetches the user
 * information with such a token. The two public token calls only build a form: token_request
 * checks the URL, sends, waits and repeats, reads the answer and stores the tokens, so a rule for
 * both belongs there. The stored tokens change together, after an answer has passed its checks.
 * user_info takes its token as an argument and neither reads nor changes the stored ones. An
 * answer with a status other than 200 goes through refusal, which builds the error to throw.
 */
#include "intuit/oauth.hpp"

#include "wexlib/json/read.hpp"
#include "wexlib/text_util.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace intuit {

namespace {

constexpr const char* MSG_REFRESH_FAILED = "Intuit token refresh failed with HTTP status ";
constexpr const char* MSG_EXCHANGE_FAILED = "Intuit authorization code exchange failed with HTTP status ";
constexpr const char* MSG_USERINFO_FAILED = "Intuit user information request failed with HTTP status ";
constexpr const char* MSG_NO_ACCESS_TOKEN = "Intuit token refresh answered without an access token";
constexpr const char* MSG_NOT_HTTPS = "Refusing to send credentials to %s: not an https URL";

// EVP_EncodeBlock writes 4 characters for every 3 bytes begun, then a terminating NUL, which the
// extra byte makes room for. Five bytes need 4 * ((5 + 2) / 3) = 8 characters, so the buffer has 9
// and is cut back to the returned 8.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

void require_secure(const std::string& url) {
    if (!wexlib::http::is_secure_or_loopback(url)) {
        // The message shows the URL only up to its query or fragment, since those parts may carry
        // values that do not belong in an error text.
        throw wexlib::ServiceError(wexlib::fill(MSG_NOT_HTTPS, {url.substr(0, url.find_first_of("?#"))}));
    }
}

// An answer's JSON body; null when it is none (or is refused as too deep or out of range).
nlohmann::ordered_json read_body(const std::string& text) {
    nlohmann::ordered_json body;
    if (!wexlib::parse_json_value(text, body)) body = nullptr;
    return body;
}

// A missing member and one that is not a string both read as "", so a refresh_token of null counts
// as no token at all.
std::string text_member(const nlohmann::ordered_json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "<prefix><status>" and the service's own error text: OAuth's error and error_description,
// or the first line of a body that is not JSON.
OAuthError refusal(const char* prefix, const wexlib::http::Response& response) {
    std::string message = prefix + std::to_string(response.status);
    std::string reason;
    const nlohmann::ordered_json body = read_body(response.body);
    if (body.is_object()) {
        std::string error = text_member(body, "error");
        std::string description = text_member(body, "error_description");
        reason = error;
        // With error "invalid_grant" and description "Token expired" the reason becomes
        // "invalid_grant (Token expired)"; a description alone stands without brackets.
        if (!description.empty()) reason += reason.empty() ? description : " (" + description + ")";
    } else if (!response.body.empty() && response.body.front() != '<') {
        // A body that starts with '<' is taken for a markup page and adds nothing to the message.
        // JSON that is not an object also comes through here and is quoted as plain text.
        reason = response.body.substr(0, response.body.find_first_of("\r\n"));
        if (reason.size() > 200) reason.resize(200);
    }
    if (!reason.empty()) message += ": " + reason;
    return OAuthError(response.status, message, response.header("intuit_tid"));
}

} // namespace

OAuthError::OAuthError(long status, const std::string& message, std::string intuit_tid)
    : wexlib::ServiceError(message), status_(status), intuit_tid_(std::move(intuit_tid)) {}

OAuthClient::OAuthClient(OAuthConfig config, wexlib::http::Transport& transport)
    : config_(std::move(config)), transport_(transport),
      sleep_([](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }) {
    // Only the exact text "sandbox" selects the sandbox; every other environment, the empty one
    // too, gets the production endpoint.
    if (config_.userinfo_url.empty())
        config_.userinfo_url =
            config_.environment == "sandbox" ? INTUIT_USERINFO_URL_SANDBOX : INTUIT_USERINFO_URL_PRODUCTION;
}

void OAuthClient::refresh(const std::string& refresh_token) {
    // The token is passed twice: in the form to be sent, and as the one to keep when the answer
    // brings no new one.
    token_request({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}}, refresh_token,
                  MSG_REFRESH_FAILED, MAX_ATTEMPTS);
}

void OAuthClient::exchange_code(const std::string& code, const std::string& redirect_uri,
                                const std::string& code_verifier) {
    std::vector<std::pair<std::string, std::string>> form = {
        {"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirect_uri}};
    if (!code_verifier.empty()) form.emplace_back("code_verifier", code_verifier);
    // One attempt: a code is single-use, so a repeat after an answer that may have spent it
    // could only be refused.
    token_request(form, "", MSG_EXCHANGE_FAILED, 1);
}

void OAuthClient::token_request(const std::vector<std::pair<std::string, std::string>>& form,
                                const std::string& refresh_token, const char* refused, int max_attempts) {
    require_secure(config_.token_url);
    wexlib::http::Request request;
    request.method = "POST";
    request.url = config_.token_url;
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/x-www-form-urlencoded"},
                       {"Authorization", "Basic " + base64(config_.client_id + ":" + config_.client_secret)}};
    request.body = wexlib::http::form_encode(form);
    // A 5xx answer, a reset connection or no byte in time is the service's passing trouble:
    // tried again like any request, with the same back-off, before it is reported.
    wexlib::http::Response response;
    for (int attempt = 1;; ++attempt) {
        request.attempt = attempt;
        // The wait doubles from one second: with four attempts it is 1, 2 and 4 seconds, 7 in all.
        // The 30 second cap first matters after a sixth attempt, where the power would give 32.
        const double delay = std::min(30.0, std::pow(2.0, attempt - 1));
        try {
            response = transport_.send(request);
        } catch (const wexlib::NetworkError& e) {
            // The last attempt rethrows the network error itself, so the caller sees the real
            // cause; an error that is not transient ends the loop at once.
            if (!e.transient() || attempt >= max_attempts) throw;
            sleep_(delay);
            continue;
        }
        // A 4xx answer leaves the loop at once, as it is a decision about this request. A 5xx on
        // the last attempt leaves it too and is reported as a refusal below.
        if (response.status < 500 || attempt >= max_attempts) break;
        sleep_(delay);
    }
    if (response.status != 200) throw refusal(refused, response);

    const nlohmann::ordered_json body = read_body(response.body);
    // A body that is not an object yields an empty token and so ends at the throw, which is why
    // the lookups below can take body for an object.
    std::string access = body.is_object() ? text_member(body, "access_token") : std::string();
    if (access.empty()) throw wexlib::ServiceError(MSG_NO_ACCESS_TOKEN);
    std::string refreshed = text_member(body, "refresh_token");
    long expires = 0;
    if (auto it = body.find("expires_in"); it != body.end()) {
        // The lifetime may come as a number or as text: 3600 and "3600" give the same result. Text
        // without a leading number gives 0, which stands for unknown.
        double seconds = it->is_number()   ? it->get<double>()
                         : it->is_string() ? std::strtod(it->get<std::string>().c_str(), nullptr)
                                           : 0.0;
        // A lifetime beyond a century is no lifetime the service gives.
        if (seconds > 0 && seconds < 3.2e9) expires = static_cast<long>(seconds);
    }
    // Nothing is stored before this point, so a failed request leaves the tokens of an earlier
    // success in place.
    access_token_ = access;
    refresh_token_ = refreshed.empty() ? refresh_token : refreshed;
    expires_in_ = expires;
}

std::string OAuthClient::user_info(const std::string& access_token) {
    require_secure(config_.userinfo_url);
    wexlib::http::Request request;
    request.method = "GET";
    request.url = config_.userinfo_url;
    request.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + access_token}};
    // Sent once, without the repeats of token_request: a network error or a 5xx answer reaches the
    // caller directly.
    wexlib::http::Response response = transport_.send(request);
    if (response.status != 200) throw refusal(MSG_USERINFO_FAILED, response);
    return response.body;
}

} // namespace intuit
