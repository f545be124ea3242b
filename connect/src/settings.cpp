/*
 * Reads the service's JSON settings file into Settings, checks it, and later tells which Intuit
 * environment a request belongs to. Settings::load goes from the general to the particular: read
 * the bytes, parse them, test the whole document against schema(), copy the values, then check
 * what a schema cannot express, such as URL forms, keys and pairs of settings. The first failure
 * adds one error text and ends the load with false. The later steps rely on the earlier ones,
 * since required members are fetched without a further test. environment_for_host relies on load
 * having refused two environments with the same host.
 */
#include "settings.hpp"

#include "platform/fs.hpp"
#include "wexlib/config.hpp"
#include "wexlib/encdec.hpp"
#include "wexlib/file.hpp"
#include "wexlib/http.hpp"
#include "wexlib/install.hpp"
#include "wexlib/json/read.hpp"
#include "wexlib/schema.hpp"
#include "wexlib/text_util.hpp"

#include <nlohmann/json.hpp>

namespace connect_service {

namespace {

// The values passed to fill follow the order of the placeholders. MSG_SETTING takes the setting,
// the file and a phrase that completes the sentence, as in "Setting storage_key in the settings
// file F must differ from port_token_key".
constexpr const char* MSG_UNREADABLE = "Settings file %s cannot be read: %s";
constexpr const char* MSG_NOT_JSON = "Settings file %s is not valid JSON: %s";
constexpr const char* MSG_INVALID = "Settings file %s is not valid: %s: %s";
constexpr const char* MSG_SETTING = "Setting %s in the settings file %s %s";

constexpr const char* AUTHORIZE_URL = "https://appcenter.intuit.com/connect/oauth2";
constexpr const char* TOKEN_URL = "https://oauth.platform.intuit.com/oauth2/v1/tokens/bearer";
constexpr const char* SANDBOX_API_HOST = "https://sandbox-quickbooks.api.intuit.com";
constexpr const char* PRODUCTION_API_HOST = "https://quickbooks.api.intuit.com";

// Built once, on the first call, and shared afterwards. Unknown members are refused, so a misspelt
// optional setting stops the start instead of silently leaving its default in force. Neither
// environment is listed as required here; load checks after its loop that at least one is present.
const nlohmann::json& schema() {
    static const nlohmann::json text = {{"type", "string"}, {"minLength", 1}};
    static const nlohmann::json seconds = {{"type", "integer"}, {"minimum", 1}, {"maximum", 86400}};
    static const nlohmann::json environment = {{"type", "object"},
                                               {"properties",
                                                {{"client_id", text},
                                                 {"client_secret", text},
                                                 {"authorize_url", text},
                                                 {"token_url", text},
                                                 {"api_host", text},
                                                 {"public_url", text}}},
                                               {"required", {"client_id", "client_secret"}},
                                               {"additionalProperties", false}};
    static const nlohmann::json document = {
        {"type", "object"},
        {"properties",
         {{"listen_address", text},
          {"listen_port", {{"type", "integer"}, {"minimum", 0}, {"maximum", 65535}}},
          {"public_url", text},
          {"development", environment},
          {"production", environment},
          {"port_token_key", text},
          {"port_token_max_age_seconds", seconds},
          {"state_lifetime_seconds", seconds},
          {"database", text},
          {"storage_key", text},
          {"tls_certificate", text},
          {"tls_private_key", text},
          {"threads", {{"type", "integer"}, {"minimum", 1}, {"maximum", 256}}},
          {"intuit_timeout_seconds", {{"type", "integer"}, {"minimum", 1}, {"maximum", 300}}},
          {"access_log", text}}},
        {"required", {"public_url", "port_token_key", "database", "storage_key"}},
        {"additionalProperties", false}};
    return document;
}

std::string strip_slash(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// The host (and port) of an http(s) URL, lower-cased; "" for anything else.
std::string authority_of(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    const std::string rest = url.substr(scheme + 3);
    return wexlib::to_lower(rest.substr(0, rest.find_first_of("/?#")));
}

// A public URL: scheme, host, optional port and nothing after; https, or http on loopback.
bool is_base_url(const std::string& url) {
    // This tests only the shape of the text and does not look at which scheme it has; load pairs
    // it with is_secure_or_loopback for that. An "@" is refused too, so a URL with user
    // information does not pass.
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const std::string authority = url.substr(scheme + 3);
    return !authority.empty() && authority.find_first_of("/?#@ \\") == std::string::npos;
}

// Tries the key in a real encryption and discards the result, so the key is judged by the same
// library that works with it.
bool is_fernet_key(const std::string& key) { return wexlib::encdec::encrypt(key, "").has_value(); }

} // namespace

std::string Environment::redirect_uri() const { return public_url + wexlib::CONNECT_REDIRECT_PATH; }

bool Settings::load(const std::string& file) {
    path = file;
    std::string text, detail;
    if (const auto status = platform::read_file(file, text, detail, wexlib::CONFIG_FILE_LIMIT);
        status != platform::FileStatus::ok) {
        // For an oversized file the detail is replaced by one that tells the operator the limit.
        if (status == platform::FileStatus::too_large)
            detail = "it is larger than " + wexlib::size_text(wexlib::CONFIG_FILE_LIMIT);
        add_error(wexlib::fill(MSG_UNREADABLE, {file, detail}));
        return false;
    }
    nlohmann::ordered_json read;
    wexlib::JsonReadError failure;
    if (!wexlib::read_json(text, read, failure)) {
        add_error(wexlib::fill(MSG_NOT_JSON, {file, failure.reason}));
        return false;
    }
    const nlohmann::json doc = read;
    std::string member, description;
    // Everything below depends on this check: it settles the types and ranges, and that the
    // required members exist.
    if (wexlib::worst_violation(schema(), doc, member, description)) {
        add_error(wexlib::fill(MSG_INVALID, {file, member, description}));
        return false;
    }
    // Returns false so that a failing check can report and leave load in one statement. Fields
    // assigned before that point keep their new values.
    const auto bad = [&](const std::string& name, const char* what) {
        add_error(wexlib::fill(MSG_SETTING, {name, file, what}));
        return false;
    };

    // An optional member passes the field's current value as its fallback, so the defaults stay in
    // the struct's declaration. Required members use [], which on a const document may only be
    // applied to a key that exists.
    listen_address = doc.value("listen_address", listen_address);
    listen_port = doc.value("listen_port", listen_port);
    public_url = strip_slash(doc["public_url"].get<std::string>());
    port_token_key = doc["port_token_key"].get<std::string>();
    port_token_max_age_seconds = doc.value("port_token_max_age_seconds", port_token_max_age_seconds);
    state_lifetime_seconds = doc.value("state_lifetime_seconds", state_lifetime_seconds);
    database = doc["database"].get<std::string>();
    storage_key = doc["storage_key"].get<std::string>();
    // The schema refuses an empty string, so an empty value here can only mean that the setting
    // was left out.
    tls_certificate = doc.value("tls_certificate", "");
    tls_private_key = doc.value("tls_private_key", "");
    threads = doc.value("threads", threads);
    intuit_timeout_seconds = doc.value("intuit_timeout_seconds", intuit_timeout_seconds);
    access_log = doc.value("access_log", "");

    // Intuit redirects a production app only to https; the tokens travel in that redirect.
    if (!is_base_url(public_url) || !wexlib::http::is_secure_or_loopback(public_url))
        return bad("public_url", "must be an https URL of a host without a path (plain http only for a loopback host)");
    if (!is_fernet_key(port_token_key))
        return bad("port_token_key", "must be a Fernet key (44 characters of URL-safe Base64)");
    if (!is_fernet_key(storage_key))
        return bad("storage_key", "must be a Fernet key (44 characters of URL-safe Base64)");
    if (storage_key == port_token_key) return bad("storage_key", "must differ from port_token_key");
    // Comparing the two empty() results catches exactly the case where one file is given without
    // the other; the message names the one that is absent.
    if (tls_certificate.empty() != tls_private_key.empty())
        return bad(tls_certificate.empty() ? "tls_certificate" : "tls_private_key",
                   "must be given together with the other TLS file");

    // The order of this list fixes the order in environments: when both are configured,
    // development is at index 0 and production at index 1.
    for (const char* name : {"development", "production"}) {
        if (!doc.contains(name)) continue;
        const nlohmann::json& section = doc[name];
        Environment env;
        env.name = name;
        env.client_id = section["client_id"].get<std::string>();
        env.client_secret = section["client_secret"].get<std::string>();
        env.authorize_url = section.value("authorize_url", AUTHORIZE_URL);
        env.token_url = section.value("token_url", TOKEN_URL);
        env.api_host =
            strip_slash(section.value("api_host", env.name == "development" ? SANDBOX_API_HOST : PRODUCTION_API_HOST));
        // Falls back to the top-level URL, already stripped. Two environments that both rely on
        // this fallback share a host and are refused after the loop.
        env.public_url = strip_slash(section.value("public_url", public_url));
        // The names are kept beside the values so that the message can say
        // "development.token_url". Only public_url must be without a path; the others may have
        // one, as the default authorize_url does.
        const std::pair<const char*, const std::string*> urls[] = {{"authorize_url", &env.authorize_url},
                                                                   {"token_url", &env.token_url},
                                                                   {"api_host", &env.api_host},
                                                                   {"public_url", &env.public_url}};
        for (const auto& [member_name, url] : urls)
            if (!wexlib::http::is_secure_or_loopback(*url) ||
                (std::string(member_name) == "public_url" && !is_base_url(*url)))
                return bad(std::string(name) + "." + member_name,
                           "must be an https URL (plain http only for a loopback host)");
        environments.push_back(env);
    }
    if (environments.empty()) return bad("development or production", "is required (the app's credentials)");
    // With two environments the host is all that tells their requests apart. The comparison
    // ignores case and path but includes an explicit port.
    if (environments.size() == 2 &&
        authority_of(environments[0].public_url) == authority_of(environments[1].public_url))
        return bad("production.public_url", "must name another host than development.public_url");
    return true;
}

// With a single environment the host is not compared at all, so a request that reaches the service
// under another name is still served. The result points into environments and is valid only while
// that vector is unchanged.
const Environment* Settings::environment_for_host(const std::string& host) const {
    if (environments.size() == 1) return &environments.front();
    const std::string wanted = wexlib::to_lower(host);
    for (const Environment& env : environments) {
        // A public URL with host "dev.example:8443" matches both "dev.example:8443" and
        // "dev.example". Without a colon, rfind gives npos and substr returns the whole authority.
        const std::string authority = authority_of(env.public_url);
        // A Host without the default port names the same place as one with it.
        if (authority == wanted || authority.substr(0, authority.rfind(':')) == wanted) return &env;
    }
    return nullptr;
}

} // namespace connect_service
