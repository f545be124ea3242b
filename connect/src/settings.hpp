#pragma once
// varmo-connect's settings: one JSON file, read and checked at start. Its secrets (the client
// secrets, the port-token key, the storage key, a database password) are never printed.

#include "wexlib/error.hpp"

#include <string>
#include <vector>

namespace connect_service {

/// Intuit's endpoints and the app's credentials of one environment (the same client id and
/// secret as varmo's installation settings hold: varmo refreshes the tokens with them).
struct Environment {
    std::string name; // "development" | "production"
    std::string client_id;
    std::string client_secret;
    std::string authorize_url;
    std::string token_url;
    std::string api_host;
    /// The public base URL this environment is served at (its host picks the environment of a
    /// request when both are configured); no trailing "/".
    std::string public_url;
    /// <public_url>/varmo/app/oauth/both_req2: the redirect URI registered with Intuit.
    std::string redirect_uri() const;
};

struct Settings : wexlib::Error {
    std::string listen_address = "127.0.0.1";
    int listen_port = 8080;
    std::string public_url; // no trailing "/"
    std::vector<Environment> environments;
    std::string port_token_key;
    long port_token_max_age_seconds = 600;
    long state_lifetime_seconds = 600;
    std::string database;
    std::string storage_key;
    std::string tls_certificate; // both empty: plain HTTP (behind a TLS proxy)
    std::string tls_private_key;
    int threads = 16;
    long intuit_timeout_seconds = 15;
    std::string access_log; // empty: standard error
    std::string path;       // the file read

    /// Reads and checks the file; false with one text naming the setting and the file.
    bool load(const std::string& file);
    /// The environment a request for host (its Host header) belongs to: the only one, or the
    /// one whose public URL has that host; nullptr when none matches.
    const Environment* environment_for_host(const std::string& host) const;
};

} // namespace connect_service
