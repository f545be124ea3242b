#pragma once
// The five controllers of the company subcommands: connect a company through the browser and
// the connect service, switch the current company, refresh its tokens, the disconnect notice,
// and the user information that Intuit holds for the company's connection.

#include "controllers/base.hpp"

#include <nlohmann/json.hpp>
#include <string>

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
} // namespace company_text

/// `company connect`: seals a free port into the port token, listens on it, sends the browser
/// to the connect service and waits for the callback; then stores the tokens in the company
/// file beside the global file and makes the company current. 302 when the port cannot be
/// sealed or bound, or the wait ends without a callback (nothing written); 104 when a file
/// cannot be written.
class CompanyConnect : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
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
/// is the current company, when its access token was last refreshed), in the configured
/// format, without calling the service.
class CompanyList : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

/// `company status`: for the current company (or --company), the access token's remaining
/// lifetime, the refresh token's age and the date by which it must be used (it lapses 100 days
/// after its last use), whether the file is owner-only, and the environment; a warning on
/// stderr when that date is at most 14 days away. Calls no service, unless --check: then it
/// first reads the company's CompanyInfo (refreshing the tokens when due) and says that the
/// tokens work, or ends through the controller base with the service's refusal. 104 when
/// --company names no company file.
class CompanyStatus : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;

private:
    /// The --check line; a refusal or a failure of the service is raised.
    void check_tokens();
};

/// The one-line text of a user-information value: a text as it is, a whole number in
/// decimal, True or False, null, a fractional number in its shortest form, and an object or
/// a list as one-line JSON.
std::string userinfo_value_text(const nlohmann::ordered_json& value);

} // namespace controllers
