/*
 * Loading and lookup are two steps: load picks one settings file, parses and checks it, and keeps
 * the result as JSON in data_, from which environment and port_token_key later copy single values
 * out. Load must succeed first, since after a failed or absent load data_ is an empty object and
 * lookups report their setting as missing. Each failure adds a text to the inherited error list
 * and returns false, and path_ names the file in those texts. Structure and endpoint form are
 * checked once at load, while required settings and the https rule are checked per environment,
 * when it is asked for.
 */
#include "wexlib/install.hpp"

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "wexlib/config.hpp"
#include "wexlib/file.hpp"
#include "wexlib/http.hpp"
#include "wexlib/json/read.hpp"
#include "wexlib/plain_schema.hpp"
#include "wexlib/schema.hpp"
#include "wexlib/text_util.hpp"

#include <utility>

namespace wexlib {

namespace {

constexpr const char* MSG_NOT_FOUND = "Installation settings file %s not found";
constexpr const char* MSG_NOT_FOUND_BESIDE =
    "Installation settings file varmo-install.json not found: looked at %s and %s (or set VARMO_INSTALL to its path)";
constexpr const char* MSG_UNREADABLE = "Installation settings file %s cannot be read: %s";
constexpr const char* MSG_NOT_JSON = "Installation settings file %s is not valid JSON: %s";
constexpr const char* MSG_INVALID = "Installation settings file %s is not valid: %s: %s";
constexpr const char* MSG_MISSING = "Setting %s missing in the installation settings file %s";
constexpr const char* MSG_NOT_HTTPS =
    "Setting %s in the installation settings file %s must be an https URL (plain http only for a loopback host)";
constexpr const char* MSG_UNKNOWN_ENVIRONMENT = "Unknown environment %s";

constexpr const char* SANDBOX_API_HOST = "https://sandbox-quickbooks.api.intuit.com";
constexpr const char* PRODUCTION_API_HOST = "https://quickbooks.api.intuit.com";
constexpr const char* TOKEN_URL = "https://oauth.platform.intuit.com/oauth2/v1/tokens/bearer";
constexpr const char* SANDBOX_USERINFO_URL = "https://sandbox-accounts.platform.intuit.com/v1/openid_connect/userinfo";
constexpr const char* PRODUCTION_USERINFO_URL = "https://accounts.platform.intuit.com/v1/openid_connect/userinfo";

// Fills the description slot of MSG_INVALID, so a malformed endpoint is reported in the same shape
// as a schema violation.
constexpr const char* MSG_FORM = "Failed to match regex specified by 'pattern' constraint.";

// The endpoint members and whether each may carry a path (a URL) or not (a host).
constexpr std::pair<const char*, bool> ENDPOINTS[] = {
    {"connect_host", false}, {"api_host", false}, {"token_url", true}, {"userinfo_url", true}};

// Built once, on first use. No member is listed as required, so a file with only one environment
// loads and a gap shows up only at lookup. A misspelt member is refused, because
// additionalProperties is false at both levels. Endpoints have no minLength here;
// has_endpoint_form turns down the empty string.
const nlohmann::json& schema_document() {
    static const nlohmann::json text = {{"type", "string"}, {"minLength", 1}};
    static const nlohmann::json endpoint = {{"type", "string"}};
    static const nlohmann::json environment = {{"type", "object"},
                                               {"properties",
                                                {{"client_id", text},
                                                 {"client_secret", text},
                                                 {"connect_host", endpoint},
                                                 {"api_host", endpoint},
                                                 {"token_url", endpoint},
                                                 {"userinfo_url", endpoint}}},
                                               {"additionalProperties", false}};
    static const nlohmann::json schema = {
        {"type", "object"},
        {"properties", {{"port_token_key", text}, {"development", environment}, {"production", environment}}},
        {"additionalProperties", false}};
    return schema;
}

// A host is scheme (http or https, any case), "://", a host part without / ? # @ and an
// optional "/"; a URL may go on with a path or query of any characters but line ends. Matched
// by hand: building a std::regex for these costs more than all the rest of reading the
// settings (about 2 ms of every run).
bool has_endpoint_form(const std::string& text, bool with_path) {
    // Setting bit 0x20 folds an ASCII capital to lower case: 'H' (0x48) becomes 'h' (0x68).
    const auto lower = [&](size_t k) { return static_cast<char>(text[k] | 0x20); };
    size_t i = 0;
    for (char c : {'h', 't', 't', 'p'}) {
        if (i >= text.size() || lower(i) != c) return false;
        ++i;
    }
    if (i < text.size() && lower(i) == 's') ++i;
    // Here i is at most text.size(), so compare cannot throw; a text that ends early, such as
    // "http", simply differs.
    if (text.compare(i, 3, "://") != 0) return false;
    i += 3;
    const size_t host = i;
    while (i < text.size() && text[i] != '/' && text[i] != '?' && text[i] != '#' && text[i] != '@')
        ++i;
    if (i == host) return false;
    if (i == text.size()) return true;
    if (!with_path) return text[i] == '/' && i + 1 == text.size();
    return (text[i] == '/' || text[i] == '?') && text.find_first_of("\r\n", i) == std::string::npos;
}

std::string strip_trailing_slash(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

bool InstallSettings::load(const std::string& application_dir) {
    // Cleared first, so that a failed reload leaves no settings of an earlier file behind.
    data_ = nlohmann::json::object();
    std::string from_env;
    // An empty variable counts as unset. A set one is final: when its file does not exist, load
    // fails and does not fall back to the application directory.
    if (platform::get_env(INSTALL_ENV_VARIABLE, from_env) && !from_env.empty()) {
        path_ = from_env;
        if (!platform::exists(path_)) {
            add_error(fill(MSG_NOT_FOUND, {path_}));
            return false;
        }
    } else {
        std::string beside = platform::join_path(application_dir, INSTALL_FILE_NAME);
        std::string in_etc = platform::join_path(platform::join_path(application_dir, "etc"), INSTALL_FILE_NAME);
        // With both files present, the one beside the application wins and the one in etc is not
        // read.
        path_ = platform::exists(beside) ? beside : in_etc;
        if (!platform::exists(path_)) {
            add_error(fill(MSG_NOT_FOUND_BESIDE, {beside, in_etc}));
            // Both places failed, so later messages name the first one.
            path_ = beside;
            return false;
        }
    }

    std::string text, detail;
    if (const auto status = platform::read_file(path_, text, detail, CONFIG_FILE_LIMIT);
        status != platform::FileStatus::ok) {
        if (status == platform::FileStatus::too_large) detail = "it is larger than " + size_text(CONFIG_FILE_LIMIT);
        add_error(fill(MSG_UNREADABLE, {path_, detail}));
        return false;
    }
    nlohmann::ordered_json read;
    JsonReadError failure;
    if (!read_json(text, read, failure)) {
        add_error(fill(MSG_NOT_JSON, {path_, failure.reason}));
        return false;
    }
    nlohmann::json document = read;

    // The plain check comes first and worst_violation runs only when it says no. The latter
    // decides: if it finds no violation, the document is accepted and loading goes on.
    if (!plainly_conforms(schema_document(), document)) {
        std::string member, description;
        if (worst_violation(schema_document(), document, member, description)) {
            add_error(fill(MSG_INVALID, {path_, member, description}));
            return false;
        }
    }
    // Must follow the schema check, which ensures that each section is an object and each endpoint
    // a string; otherwise find and get could fail on the wrong type.
    for (const char* name : {"development", "production"}) {
        if (!document.contains(name)) continue;
        for (const auto& [member, with_path] : ENDPOINTS) {
            auto it = document[name].find(member);
            if (it != document[name].end() && !has_endpoint_form(it->get<std::string>(), with_path)) {
                add_error(fill(MSG_INVALID, {path_, std::string(name) + "." + member, MSG_FORM}));
                return false;
            }
        }
    }
    // Stored only after every check has passed.
    data_ = std::move(document);
    return true;
}

// Fills out only on success; on failure the caller's object stays as it was.
bool InstallSettings::environment(const std::string& name, EnvironmentSettings& out) {
    bool development = name == "development";
    if (!development && name != "production") {
        add_error(fill(MSG_UNKNOWN_ENVIRONMENT, {name}));
        return false;
    }
    const nlohmann::json empty = nlohmann::json::object();
    // The contains test matters: operator[] on the non-const data_ would insert a null member for
    // an absent name. The reference may point at empty, which therefore has to live as long as
    // section.
    const nlohmann::json& section = data_.contains(name) ? data_[name] : empty;
    // A null fallback marks a setting as required: its absence adds an error and gives false.
    auto setting = [&](const char* member, const char* fallback, std::string& value) {
        if (section.contains(member)) {
            value = section[member].get<std::string>();
            return true;
        }
        if (fallback) {
            value = fallback;
            return true;
        }
        add_error(fill(MSG_MISSING, {name + "." + member, path_}));
        return false;
    };
    EnvironmentSettings settings;
    if (!setting("client_id", nullptr, settings.client_id) ||
        !setting("client_secret", nullptr, settings.client_secret) ||
        !setting("connect_host", nullptr, settings.connect_host))
        return false;
    // These three have fallbacks, so the call cannot fail and its result is ignored.
    setting("api_host", development ? SANDBOX_API_HOST : PRODUCTION_API_HOST, settings.api_host);
    setting("token_url", TOKEN_URL, settings.token_url);
    setting("userinfo_url", development ? SANDBOX_USERINFO_URL : PRODUCTION_USERINFO_URL, settings.userinfo_url);
    settings.connect_host = strip_trailing_slash(settings.connect_host);
    settings.api_host = strip_trailing_slash(settings.api_host);

    const std::pair<const char*, const std::string*> endpoints[] = {{"connect_host", &settings.connect_host},
                                                                    {"api_host", &settings.api_host},
                                                                    {"token_url", &settings.token_url},
                                                                    {"userinfo_url", &settings.userinfo_url}};
    for (const auto& [member, value] : endpoints) {
        // The form check at load lets plain http through for any host, so the loopback rule is
        // applied here, to defaults as well. A bad endpoint in one environment does not block the
        // other.
        if (!http::is_secure_or_loopback(*value)) {
            add_error(fill(MSG_NOT_HTTPS, {name + "." + member, path_}));
            return false;
        }
    }
    out = std::move(settings);
    return true;
}

// The schema's minLength of 1 means a key that is found is never empty.
bool InstallSettings::port_token_key(std::string& out) {
    if (!data_.contains("port_token_key")) {
        add_error(fill(MSG_MISSING, {"port_token_key", path_}));
        return false;
    }
    out = data_["port_token_key"].get<std::string>();
    return true;
}

} // namespace wexlib
