#pragma once
// The installation settings file varmo-install.json: the client credentials and hosts of the
// two environments and the port-token key. They belong to the installation, never to the
// code, and none of their secrets is ever shown or logged.

#include "wexlib/error.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace wexlib {

inline constexpr const char* INSTALL_FILE_NAME = "varmo-install.json";
inline constexpr const char* INSTALL_ENV_VARIABLE = "VARMO_INSTALL";
/// The connect service's two endpoints under connect_host: the one varmo opens in the browser,
/// and the redirect URI registered with Intuit.
inline constexpr const char* CONNECT_PATH = "/varmo/app/oauth/both_req1";
inline constexpr const char* CONNECT_REDIRECT_PATH = "/varmo/app/oauth/both_req2";

/// The settings of one environment, defaults filled in. Hosts have no trailing "/".
struct EnvironmentSettings {
    std::string client_id;
    std::string client_secret;
    std::string connect_host;  // scheme, host, optional port; the connect paths are appended; "" when absent
    std::string api_host;      // scheme, host, optional port; "/v3/company/..." is appended
    std::string token_url;     // full URL
    std::string userinfo_url;  // full URL
    std::string authorize_url; // full URL of the browser's authorization page
    std::string redirect_uri;  // the app's loopback redirect URI for a direct connect; "" when absent
};

/// Intuit's authorization page, where the browser goes for a direct connect.
inline constexpr const char* INTUIT_AUTHORIZE_URL = "https://appcenter.intuit.com/connect/oauth2";

/// The port of a loopback redirect URI that a program on this computer can receive:
/// "http://localhost:PORT/PATH" or "http://127.0.0.1:PORT/PATH" with a port of 1 to 65535
/// (the path may be empty); 0 for any other text.
int loopback_redirect_port(const std::string& uri);

/// The installation settings, read once per run.
class InstallSettings : public Error {
public:
    /// Finds and reads the file: the path in $VARMO_INSTALL when that is set, else
    /// <application_dir>/varmo-install.json, else <application_dir>/etc/varmo-install.json,
    /// else (POSIX) /etc/varmo/varmo-install.json;
    /// validates it with its JSON Schema. False with texts naming the file (or the places
    /// looked at) when it is missing, unreadable, not JSON or not valid.
    bool load(const std::string& application_dir);

    /// The settings of "development" or "production", with api_host, token_url and
    /// userinfo_url and authorize_url defaulting to Intuit's real endpoints of that environment.
    /// connect_host (only the connect service needs it) and redirect_uri stay "" when absent.
    /// False with a text naming the setting and the file when client_id or client_secret is
    /// absent, or when an endpoint is plain http on a host that is not loopback.
    bool environment(const std::string& name, EnvironmentSettings& out);

    /// The port-token key. False with a text naming the setting and the file when absent.
    bool port_token_key(std::string& out);

    /// The text that says the setting (for example "development.connect_host") is missing.
    std::string missing_text(const std::string& member) const;

    /// The path of the file that load read (or tried last).
    const std::string& path() const { return path_; }

private:
    std::string path_;
    nlohmann::json data_ = nlohmann::json::object();
};

} // namespace wexlib
