#pragma once
// The five controllers of the company subcommands: connect a company through the browser and
// the connect service, switch the current company, refresh its tokens, the disconnect notice,
// and the user information that Intuit holds for the company's connection.

#include "controllers/base.hpp"

#include <nlohmann/json.hpp>
#include <string>

class WebServer;

namespace controllers {

/// The texts of the company subcommands that users see and tests assert.
namespace company_text {
inline constexpr const char* LAUNCHING = "Launching browser to request company connection";
inline constexpr const char* LISTENING = "Listening on port %s";
inline constexpr const char* NO_BROWSER = "Could not start a web browser; open this address to connect the company: %s";
inline constexpr const char* UNSEALED =
    "The port token could not be sealed: the port_token_key of the installation settings is malformed";
inline constexpr const char* NO_FREE_PORT = "Could not find a free port for the connect callback: %s";
inline constexpr const char* USER_INTERRUPTED = "User interrupted";
inline constexpr const char* CONNECT_FAILURE = "Company connect failure";
inline constexpr const char* BAD_COMPANY_ID = "The connect service sent a company id that cannot name a file: %s";
inline constexpr const char* CLEARED = "Cleared company config";
inline constexpr const char* TOKEN_MASK = "********";
inline constexpr const char* CONNECT_SUCCESSFUL = "Company connect successful";
inline constexpr const char* RECEIVED = "Configuration for %s received by varmo";
inline constexpr const char* WROTE_GLOBAL = "Wrote global configuration file: %s";
inline constexpr const char* WROTE_COMPANY = "Wrote company configuration file: %s";
inline constexpr const char* NO_MATCH = "No company matches %s";
inline constexpr const char* MANY_MATCHES = "More than 1 company matches %s";
inline constexpr const char* SWITCHED = "Set current company to %s";
inline constexpr const char* REFRESHED = "Refresh successful";
inline constexpr const char* DISCONNECT_1 = "Disconnect not yet implemented";
inline constexpr const char* DISCONNECT_2 = "Please use the web interface to disconnect a company";
inline constexpr const char* BAD_USERINFO = "Unexpected user information from Intuit";
inline constexpr const char* COMPANIES_SHEET = "Companies";
inline constexpr const char* STATUS_SHEET = "Status";
inline constexpr const char* STATUS_COMPANY = "Company:        %s (%s)";
inline constexpr const char* STATUS_FILE = "File:           %s (%s)";
inline constexpr const char* STATUS_ENVIRONMENT = "Environment:    %s (%s)";
inline constexpr const char* STATUS_ACCESS = "Access token:   %s";
inline constexpr const char* STATUS_REFRESH = "Refresh token:  %s";
inline constexpr const char* NO_COMPANY_FILE = "No company file %s in %s";
inline constexpr const char* STATUS_CHECK = "Check:          the tokens work: the service answered for %s";
inline constexpr const char* RECONSENT_SOON =
    "Warning: the refresh token of company %s must be used by %s (in %s days), or the company connected again";
inline constexpr const char* RECONSENT_NOW =
    "Warning: the refresh token of company %s expired on %s: run 'varmo company connect' to connect it again";
inline constexpr const char* DIRECT_PRODUCTION_1 =
    "A direct connect needs development keys: Intuit requires an https redirect URI for production apps, which "
    "varmo cannot receive on this computer";
inline constexpr const char* DIRECT_PRODUCTION_2 =
    "Connect through the connect service ('varmo company connect' without --direct), or import tokens made "
    "elsewhere (for example in Intuit's OAuth 2.0 Playground) with 'varmo company add REALM_ID'";
inline constexpr const char* NO_REDIRECT_URI =
    "Setting %s.redirect_uri missing in the installation settings file %s: a direct connect needs the loopback "
    "redirect URI registered in your Intuit app, for example http://localhost:8765/callback";
inline constexpr const char* BAD_REDIRECT_URI =
    "Setting %s.redirect_uri in the installation settings file %s must be a loopback URI with its port: "
    "http://localhost:PORT/PATH or http://127.0.0.1:PORT/PATH";
inline constexpr const char* PORT_TAKEN =
    "Port %s of the redirect URI %s is taken by another program: end that program, or register another loopback "
    "redirect URI in your Intuit app and set it as redirect_uri";
inline constexpr const char* DENIED = "Intuit did not authorise the connection: %s";
inline constexpr const char* BAD_REALM_FROM_INTUIT = "Intuit sent a company id that cannot name a file: %s";
inline constexpr const char* CODE_REFUSED =
    "Intuit refused the authorization code (invalid_grant): it was used already or has expired; connect again";
inline constexpr const char* INVALID_CLIENT =
    "Intuit refused the installation's client credentials (invalid_client): client_id and client_secret in the "
    "installation settings must be those of the app the tokens are for, with keys of the same environment "
    "(development or production)";
inline constexpr const char* BAD_REALM_ID = "%s is not a QuickBooks Online company id (realm id): 1 to 32 digits";
inline constexpr const char* COMPANY_EXISTS = "Company file %s already exists: give --force to replace it";
inline constexpr const char* TOKEN_PROMPT = "Refresh token of company %s: ";
inline constexpr const char* NO_TOKEN = "No refresh token on standard input";
inline constexpr const char* TOKEN_REFUSED =
    "Intuit refused the refresh token (invalid_grant): it is mistyped, expired or revoked, or was made for another "
    "app than the one whose client_id the installation settings hold";
inline constexpr const char* ADDED = "Added company %s: %s";
} // namespace company_text

/// `company connect`: seals a free port into the port token, listens on it, sends the browser
/// to the connect service and waits for the callback; then stores the tokens in the company
/// file beside the global file and makes the company current. 302 when the port cannot be
/// sealed or bound, or the wait ends without a callback (nothing written); 104 when a file
/// cannot be written.
/// With --direct, varmo itself is the OAuth client of a native app: the browser goes to
/// Intuit's authorization page with the installation's loopback redirect_uri, a fresh state
/// and a PKCE challenge; the callback's code is exchanged with the client secret and the
/// company's name read from CompanyInfo; the files are written as above. Development keys
/// only (302 otherwise, before anything is sent); 302 for a missing or malformed
/// redirect_uri, a port another program holds, a denied consent or a refused code.
class CompanyConnect : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;

protected:
    std::optional<std::vector<std::string>> identity_refusal_lines(const intuit::OAuthError& e) const override;

private:
    int connect_directly();
    /// Opens the browser at url and waits for the callback the server takes on port; false,
    /// with the reason shown, when the wait ended without one (an interrupt, a broken socket).
    bool await_callback(WebServer& server, const std::string& url, int port);
    /// Stores the five connection values (CALLBACK_KEYS) in the company file beside the global
    /// file and makes the company current, showing what was done.
    int store_connection(const nlohmann::ordered_map<std::string, std::string>& results);

    bool direct_ = false;
};

/// `company add REALM_ID`: reads the company's refresh token from standard input (without
/// echo on a terminal), refreshes it once with the installation's client credentials, reads
/// the company's name, writes the company file beside the global file (owner-only) and, unless
/// --no-switch, makes the company current. 103 for a realm id that is not 1 to 32 digits or no
/// token, 104 for an existing company file without --force or a file that cannot be written,
/// 302 when Intuit refuses the token or the credentials.
class CompanyAdd : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;

protected:
    std::optional<std::vector<std::string>> identity_refusal_lines(const intuit::OAuthError& e) const override;
};

/// `company disconnect`: tells the user to disconnect on the web; changes nothing.
class CompanyDisconnect : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

/// `company refresh`: refreshes the current company's tokens now and rewrites its file.
/// A refused refresh ends through the controller base with 302.
class CompanyRefresh : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

/// `company switch`: makes the one company file that matches the argument (as a prefix,
/// with glob wildcards) beside the global file the current company. 104 for no match, more
/// than one, or a global file that cannot be written.
class CompanySwitch : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

/// `company userinfo`: shows each member of Intuit's user information as "name = value".
/// 302 when the answer is not a JSON object; client failures map through the base.
class CompanyUserInfo : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

/// `company list`: one row per company file beside the global file (realm id, name, whether it
/// is the current company, when its access token was last refreshed), in any format (xlsx to
/// --output), without calling the service.
class CompanyList : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

/// `company status`: for the current company (or --company), the access token's remaining
/// lifetime, the refresh token's age and the date by which it must be used (it lapses 100 days
/// after its last use), whether the file is owner-only, and the environment; a warning on
/// stderr when that date is at most 14 days away. Lines for csv and tsv from the configuration;
/// one record for a format named by --format, for every other format and with an export option.
/// Calls no service, unless --check: then it first reads the company's CompanyInfo (refreshing
/// the tokens when due) and says that the tokens work, or ends through the controller base with
/// the service's refusal. 104 when --company names no company file.
class CompanyStatus : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;

private:
    /// The company name the service answers for with the tokens; a refusal or a failure of the
    /// service is raised.
    std::string check_tokens();
};

/// The one-line text of a user-information value: a text as it is, a whole number in
/// decimal, True or False, null, a fractional number in its shortest form, and an object or
/// a list as one-line JSON.
std::string userinfo_value_text(const nlohmann::ordered_json& value);

} // namespace controllers
