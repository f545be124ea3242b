// Intuit's identity service (authorize with a consent page, token, revoke, userinfo,
// discovery) and varmo's connect service (both_req1 / both_req2).

#include "sandbox.hpp"

#include <algorithm>

#include "wexlib/encdec.hpp"

namespace sandbox {

namespace {

const char* JSON_TYPE = "application/json;charset=UTF-8";
// The names are separated by spaces, so the list must go through url_encode before it enters an
// address. authorize() insists on the first of them.
const char* SCOPES = "com.intuit.quickbooks.accounting openid profile email phone address";

// Swaps the two characters that have a meaning in URLs and drops the padding, as the parts of a
// JWT require: the single byte "a" gives "YQ==" and then "YQ".
std::string base64url(const std::string& data) {
    std::string text = base64_encode(data);
    for (char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

// An OpenID Connect id_token in the shape Intuit issues (a JWT with RS256 in its header);
// its signature is random, as nothing here holds Intuit's key.
std::string id_token(const std::string& client_id, const std::string& realm) {
    // One reading of the clock serves all the claims, so exp lies exactly ACCESS_TOKEN_LIFETIME
    // after iat.
    const std::int64_t now = now_seconds();
    const Json header = {{"kid", "r4p5SbL2qaFehFzhj8gI"}, {"alg", "RS256"}};
    const Json claims = {{"sub", "9341453908064512"},
                         {"aud", Json::array({client_id})},
                         {"realmid", realm},
                         {"auth_time", now},
                         {"iss", "https://oauth.platform.intuit.com/op/v1"},
                         {"exp", now + ACCESS_TOKEN_LIFETIME},
                         {"iat", now}};
    // The parts are encoded one by one and joined by dots; a dot is not in the base64url alphabet,
    // so a client can split them again.
    return base64url(header.dump()) + "." + base64url(claims.dump()) + "." + base64url(random_alnum(256));
}

// Answers in the JSON error form of OAuth and leaves out the description when there is none.
// Callers return its void result directly, which ends the handler in one statement.
void oauth_error(httplib::Response& res, int status, const std::string& error, const std::string& description = "") {
    Json body = {{"error", error}};
    if (!description.empty()) body["error_description"] = description;
    res.status = status;
    res.set_content(body.dump(), JSON_TYPE);
}

// The title is escaped here, but the body goes in as markup. Callers must escape any value they
// place in it, as authorize() does with the company name.
void html_page(httplib::Response& res, int status, const std::string& title, const std::string& body) {
    res.status = status;
    res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                        "</title></head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n" + body + "\n</body></html>\n",
                    "text/html; charset=utf-8");
}

// Gives the undecoded text after the question mark for parse_form, or an empty string when the
// target has none.
std::string query_of(const httplib::Request& req) {
    const auto q = req.target.find('?');
    return q == std::string::npos ? "" : req.target.substr(q + 1);
}

} // namespace

// Removes the six characters of "basic ", decodes the rest and compares it whole with "id:secret",
// so there is no need to split at the colon. A missing header or broken base64 counts as not
// authenticated.
bool Sandbox::client_authenticated(const Req& req) const {
    const std::string auth = req.get_header_value("Authorization");
    std::string decoded;
    if (!starts_with(lower(auth), "basic ") || !base64_decode(auth.substr(6), decoded)) return false;
    return decoded == client_id_ + ":" + client_secret_;
}

// Addresses must match exactly; a trailing slash makes a different one. The sandbox's own callback
// is accepted without being listed, and its path must stay the same as in connect_start and
// connect_finish.
bool Sandbox::redirect_uri_registered(const std::string& uri) const {
    if (uri == base_url() + "/varmo/app/oauth/both_req2") return true;
    return std::find(options_.redirect_uris.begin(), options_.redirect_uris.end(), uri) != options_.redirect_uris.end();
}

// First step of the code flow: checks the request, remembers it as a pending consent and shows the
// page whose links lead to consent_answer. The order of the checks matters: until the redirect
// address is known to be registered, errors are shown as a page and not sent to that address.
void Sandbox::authorize(const Req& req, Res& res) {
    const auto params = parse_form(query_of(req));
    const std::string client_id = form_value(params, "client_id");
    const std::string redirect_uri = form_value(params, "redirect_uri");
    const std::string state = form_value(params, "state");
    const std::string scope = form_value(params, "scope");
    if (client_id != client_id_)
        return html_page(res, 400, "Something went wrong", "<p>invalid_client: the app's client id is not known.</p>");
    if (form_value(params, "response_type") != "code" || redirect_uri.empty())
        return html_page(res, 400, "Something went wrong",
                         "<p>invalid_request: response_type=code and redirect_uri are required.</p>");
    if (!redirect_uri_registered(redirect_uri))
        return html_page(res, 400, "Something went wrong",
                         "<p>The redirect_uri query parameter value is invalid. Make sure it is listed in the "
                         "Redirect URIs section on your app's keys tab and matches it exactly.</p>");
    // From here on the address is accepted, so the error can go back to the client along with its
    // state.
    if (scope.find("com.intuit.quickbooks.accounting") == std::string::npos)
        return res.set_redirect(redirect_uri + "?error=invalid_scope&state=" + url_encode(state));
    std::string consent_id;
    std::string company;
    {
        std::lock_guard<std::mutex> lock(mu_);
        consent_id = random_alnum(24);
        // The page's links carry just the random id; address, state and scope wait here until
        // consent_answer picks them up.
        consents_[consent_id] = {client_id, redirect_uri, state, scope};
        company = store_.company_name();
    }
    // The block above has ended and released mu_, which consent_answer locks again.
    if (options_.auto_approve) return consent_answer(req, res, true, consent_id);
    html_page(res, 200, "Connect varmo to QuickBooks",
              "<p>varmo wants to connect to your company <b>" + html_escape(company) +
                  "</b> and read and change its data.</p>\n"
                  "<p><a id=\"approve\" href=\"" +
                  base_url() + "/connect/oauth2/approve?consent=" + consent_id +
                  "\">Connect</a>\n<a id=\"deny\" href=\"" + base_url() + "/connect/oauth2/deny?consent=" + consent_id +
                  "\">Cancel</a></p>");
}

// Second step: turns a pending consent into a code or a refusal and sends the browser back to the
// client. authorize() passes the id when approval is automatic; from a link it is empty and is
// read from the query.
void Sandbox::consent_answer(const Req& req, Res& res, bool approve, std::string consent_id) {
    if (consent_id.empty()) consent_id = form_value(parse_form(query_of(req)), "consent");
    Consent consent;
    std::string code, realm;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = consents_.find(consent_id);
        if (it == consents_.end())
            return html_page(res, 400, "Something went wrong",
                             "<p>This consent request is not known or was answered already.</p>");
        consent = it->second;
        // Copied first, then erased, whether approved or denied. A second click on either link
        // finds nothing and gets the 400 page.
        consents_.erase(it);
        realm = store_.realm();
        // The code is tied to the company, the client and the redirect address. The last argument
        // records whether "openid" was asked for, which later decides on an id_token.
        if (approve)
            code = tokens_.create_code(realm, consent.client_id, consent.redirect_uri,
                                       consent.scope.find("openid") != std::string::npos);
    }
    // An address that already has a query is extended: "cb?x=1" becomes "cb?x=1&code=...", while
    // "cb" becomes "cb?code=...".
    const std::string sep = consent.redirect_uri.find('?') == std::string::npos ? "?" : "&";
    if (!approve)
        return res.set_redirect(consent.redirect_uri + sep + "error=access_denied&state=" + url_encode(consent.state));
    // The state goes back as it came, so the client can match the answer to its request, and
    // realmId tells it which company was connected.
    res.set_redirect(consent.redirect_uri + sep + "code=" + url_encode(code) + "&state=" + url_encode(consent.state) +
                     "&realmId=" + realm);
}

// Last step of the flow: a client with valid credentials trades a code or a refresh token for new
// tokens. Both grants fill the same IssuedTokens, so one answer at the end serves both.
void Sandbox::token_endpoint(const Req& req, Res& res) {
    if (!client_authenticated(req)) return oauth_error(res, 401, "invalid_client");
    const auto params = parse_form(req.body);
    const std::string grant = form_value(params, "grant_type");
    IssuedTokens issued;
    {
        // Held for the token work alone. The guard also releases it on the early returns, and the
        // answer is built from the local copy.
        std::lock_guard<std::mutex> lock(mu_);
        if (grant == "refresh_token") {
            const std::string token = form_value(params, "refresh_token");
            // A missing token is a faulty request; one that is present but refused is reported as
            // invalid_grant below.
            if (token.empty()) return oauth_error(res, 400, "invalid_request");
            if (!tokens_.refresh(token, issued))
                return oauth_error(res, 400, "invalid_grant", "Incorrect or invalid refresh token");
        } else if (grant == "authorization_code") {
            const std::string code = form_value(params, "code");
            if (code.empty() || form_value(params, "redirect_uri").empty())
                return oauth_error(res, 400, "invalid_request");
            // The redirect address has to be sent again because create_code was given it together
            // with the client id.
            if (!tokens_.exchange_code(code, client_id_, form_value(params, "redirect_uri"), issued))
                return oauth_error(res, 400, "invalid_grant");
        } else if (grant.empty()) {
            // No grant type at all is a faulty request, while an unknown one such as "password"
            // gets its own error below.
            return oauth_error(res, 400, "invalid_request");
        } else {
            return oauth_error(res, 400, "unsupported_grant_type");
        }
    }
    res.status = 200;
    Json answer = {{"token_type", "bearer"},
                   {"access_token", issued.access_token},
                   {"refresh_token", issued.refresh_token},
                   {"expires_in", ACCESS_TOKEN_LIFETIME},
                   {"x_refresh_token_expires_in", REFRESH_TOKEN_LIFETIME}};
    // The flag goes back to the "openid" scope seen in consent_answer; without it the member is
    // absent, not empty.
    if (issued.openid) answer["id_token"] = id_token(client_id_, issued.realm);
    res.set_content(answer.dump(), JSON_TYPE);
}

void Sandbox::revoke_endpoint(const Req& req, Res& res) {
    if (!client_authenticated(req)) return oauth_error(res, 401, "invalid_client");
    std::string token;
    // The token is accepted as a JSON member or as a form field, depending on the content type.
    if (req.get_header_value("Content-Type").find("json") != std::string::npos) {
        try {
            // value() throws for a body that is not an object and for a token that is not a
            // string. The handler takes these together with syntax errors, while an absent member
            // gives an empty token and is refused further down.
            token = Json::parse(req.body).value("token", "");
        } catch (const Json::exception&) {
            return oauth_error(res, 400, "invalid_request");
        }
    } else {
        token = form_value(parse_form(req.body), "token");
    }
    if (token.empty()) return oauth_error(res, 400, "invalid_request");
    {
        std::lock_guard<std::mutex> lock(mu_);
        // No result is looked at, so the client gets the same empty 200 whether or not the token
        // was known.
        tokens_.revoke_any(token);
    }
    res.status = 200;
    res.set_content("", JSON_TYPE);
}

void Sandbox::userinfo(const Req& req, Res& res) {
    const std::string auth = req.get_header_value("Authorization");
    std::string realm;
    // Starting as Unknown sends a missing header or another scheme down the same 401 path as a
    // refused token.
    AccessCheck check = AccessCheck::Unknown;
    if (starts_with(lower(auth), "bearer ")) {
        std::lock_guard<std::mutex> lock(mu_);
        check = tokens_.check_access(auth.substr(7), realm);
    }
    if (check != AccessCheck::Valid) {
        res.set_header("WWW-Authenticate", "Bearer realm=\"Intuit\", error=\"invalid_token\"");
        return oauth_error(res, 401, "invalid_token");
    }
    res.status = 200;
    // A fixed profile: the answer is the same for any valid token, whichever company it belongs
    // to.
    res.set_content(Json {{"sub", "1182d6ec-2a1f-4aa3-af3f-bb3b95db45af"},
                          {"email", "zoe.muller@cafe-sandbox.example"},
                          {"emailVerified", true},
                          {"givenName", "Zoë"},
                          {"familyName", "Müller"},
                          {"phoneNumber", "+1 6505550100"},
                          {"phoneNumberVerified", false},
                          {"address",
                           {{"streetAddress", "2600 Marine Way"},
                            {"locality", "Mountain View"},
                            {"region", "CA"},
                            {"postalCode", "94043"},
                            {"country", "US"}}}}
                        .dump(),
                    JSON_TYPE);
}

// The endpoints are built on base_url(), so a client that configures itself from this document
// keeps talking to this server. The issuer is a constant and has to equal the "iss" claim written
// by id_token.
void Sandbox::discovery(const Req&, Res& res) {
    const std::string base = base_url();
    res.status = 200;
    res.set_content(
        Json {{"issuer", "https://oauth.platform.intuit.com/op/v1"},
              {"authorization_endpoint", base + "/connect/oauth2"},
              {"token_endpoint", base + "/oauth2/v1/tokens/bearer"},
              {"userinfo_endpoint", base + "/v1/openid_connect/userinfo"},
              {"revocation_endpoint", base + "/v2/oauth2/tokens/revoke"},
              {"jwks_uri", base + "/op/v1/jwks"},
              {"response_types_supported", Json::array({"code"})},
              {"subject_types_supported", Json::array({"public"})},
              {"id_token_signing_alg_values_supported", Json::array({"RS256"})},
              {"scopes_supported", Json::array({"openid", "email", "profile", "address", "phone"})},
              {"token_endpoint_auth_methods_supported", Json::array({"client_secret_post", "client_secret_basic"})}}
            .dump(),
        JSON_TYPE);
}

// Starts a connection for a program on the user's machine: "cli" is an encrypted port number on
// which that program waits. The port is remembered under a new state, and the browser goes through
// the ordinary authorize step.
void Sandbox::connect_start(const Req& req, Res& res) {
    const auto params = parse_form(query_of(req));
    const std::string cli = form_value(params, "cli");
    // A missing token and one that does not decrypt both end as empty text, which leaves the port
    // at 0 and leads to the error page.
    const std::string port_text = cli.empty() ? "" : wexlib::encdec::decrypt(port_token_key_, cli).value_or("");
    long port = 0;
    // At most five digits and no leading zero, so stol can neither throw nor overflow. "8080"
    // passes and "08080" does not; "70000" passes here and is stopped by the range check below.
    if (!port_text.empty() && port_text.size() <= 5 && port_text.find_first_not_of("0123456789") == std::string::npos &&
        port_text[0] != '0')
        port = std::stol(port_text);
    if (port < 1 || port > 65535)
        return html_page(res, 400, "Connection failed",
                         "<p>The connect link is not valid: its token could not be opened. Please start "
                         "the connection again from varmo.</p>");
    // This value travels through authorize() and consent_answer() and comes back to
    // connect_finish, where it finds the remembered port.
    const std::string state = random_alnum(20);
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The cast loses nothing, as the port is known to lie between 1 and 65535. Anything but
        // "1" for store_keys means no.
        connects_[state] = {static_cast<int>(port), form_value(params, "store_keys") == "1"};
    }
    // The redirect address must be the same text that redirect_uri_registered accepts and that
    // connect_finish gives to exchange_code.
    res.set_redirect(base_url() + "/connect/oauth2?client_id=" + url_encode(client_id_) + "&response_type=code&scope=" +
                     url_encode(SCOPES) + "&redirect_uri=" + url_encode(base_url() + "/varmo/app/oauth/both_req2") +
                     "&state=" + url_encode(state));
}

// Ends the connection begun in connect_start: finds the port by its state, exchanges the code
// in-process and passes the tokens on to the waiting program.
void Sandbox::connect_finish(const Req& req, Res& res) {
    const auto params = parse_form(query_of(req));
    const std::string state = form_value(params, "state");
    PendingConnect pending {};
    IssuedTokens issued;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = connects_.find(state);
        if (it == connects_.end())
            return html_page(res, 400, "Connection failed",
                             "<p>This connection attempt is not known or has ended.</p>");
        pending = it->second;
        // Erased before the outcome is known, so an attempt ends on success, refusal and failure
        // alike, and reloading the page cannot use it again.
        connects_.erase(it);
        // A click on Cancel arrives here as error=access_denied and is a normal ending, hence
        // status 200. The text comes from the query and is therefore escaped.
        if (!form_value(params, "error").empty())
            return html_page(res, 200, "Connection cancelled",
                             "<p>The connection was not authorised (" + html_escape(form_value(params, "error")) +
                                 "). You may close this window.</p>");
        // The service exchanges the code with its own client credentials, then reads the
        // company's name with the new access token.
        if (!tokens_.exchange_code(form_value(params, "code"), client_id_, base_url() + "/varmo/app/oauth/both_req2",
                                   issued))
            return html_page(res, 400, "Connection failed",
                             "<p>The authorisation code was refused (invalid_grant).</p>");
        name = store_.company_name();
        // Keeping a copy of the tokens depends on store_keys; the program on the port receives
        // them either way.
        if (pending.store_keys)
            stored_keys_.push_back({{"realm", issued.realm},
                                    {"access_token", issued.access_token},
                                    {"refresh_token", issued.refresh_token}});
    }
    // Sent to the loopback address, so the browser delivers the tokens to the user's own machine.
    // "expires" is a lifetime in seconds, not a point in time.
    res.set_redirect(
        "http://127.0.0.1:" + std::to_string(pending.port) + "/?access_token=" + url_encode(issued.access_token) +
        "&refresh_token=" + url_encode(issued.refresh_token) + "&expires=" + std::to_string(ACCESS_TOKEN_LIFETIME) +
        "&intuit_company_id=" + issued.realm + "&name=" + url_encode(name));
}

} // namespace sandbox
