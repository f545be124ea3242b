#pragma once
// Runs varmo-sandbox for an end-to-end test: starts VARMO_SANDBOX_BIN on a free port, waits
// for the line with its base URL, offers its control endpoints as methods, and stops it with
// SIGTERM when the object goes away. cpp-httplib is seen only by sandbox_fixture.cpp and the
// tests that use client().

#include "../support/process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace e2e {

class SandboxProcess {
public:
    using Json = nlohmann::ordered_json;

    /// Starts the sandbox with extra_args (for example {"--auto-approve"}) and waits up to
    /// timeout for its URL line. Throws std::runtime_error when it does not come.
    explicit SandboxProcess(const std::vector<std::string>& extra_args = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : process_(binary(), arguments(extra_args), {}) {
        process_.wait_for_stdout("\n", timeout);
        const std::string out = process_.out();
        url_ = out.substr(0, out.find('\n'));
        const auto colon = url_.rfind(':');
        if (url_.rfind("http://127.0.0.1:", 0) != 0 || colon == std::string::npos) {
            const std::string err = process_.stop().err;
            throw std::runtime_error("varmo-sandbox did not print its URL; got: " + url_ +
                                     (err.empty() ? "" : "; " + err));
        }
        port_ = std::stoi(url_.substr(colon + 1));
    }

    ~SandboxProcess() { process_.stop(); }
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    /// "http://127.0.0.1:PORT".
    const std::string& base_url() const { return url_; }
    int port() const { return port_; }
    /// The realm id of the sample company.
    static std::string realm() { return "9341453908059321"; }

    /// Writes the installation settings file pointing at this sandbox (mode 0600).
    void write_install(const std::string& path) { post("/_sandbox/write_install", {{"path", path}}); }
    /// The installation settings document itself.
    Json install_settings() { return get_json("/_sandbox/install"); }
    /// Writes dir/varmo.json and dir/<realm>.json with tokens this sandbox just issued;
    /// returns {"access_token", "refresh_token", "realm"}.
    Json write_config(const std::string& dir) { return post("/_sandbox/write_config", {{"dir", dir}}); }
    /// A fresh token pair: {"access_token", "refresh_token", "realm", "name"}.
    Json issue_tokens() { return post("/_sandbox/tokens", Json::object()); }
    /// The `cli` value (port token, percent-encoded) that varmo would send for port.
    std::string port_token(int port) {
        return get_json("/_sandbox/port_token?port=" + std::to_string(port))["cli"].get<std::string>();
    }

    /// The next count requests whose path starts with path_prefix answer status with body
    /// (content type application/json unless given), plus a Retry-After header when given.
    void fail_next(const std::string& path_prefix, int status, const std::string& body, int count = 1,
                   const std::string& retry_after = "", const std::string& content_type = "") {
        Json rule = {{"path_prefix", path_prefix}, {"status", status}, {"body", body}, {"count", count}};
        if (!retry_after.empty()) rule["retry_after"] = retry_after;
        if (!content_type.empty()) rule["content_type"] = content_type;
        post("/_sandbox/fail", rule);
    }
    /// As fail_next with one of the service's own answers: "throttle" (429, code 3001,
    /// Retry-After: 1), "unauthorized" (401, 3200), "forbidden" (403, 3100), "system_fault"
    /// (500, 10000), "unavailable" (503 HTML page).
    void fail_next_preset(const std::string& path_prefix, const std::string& preset, int count = 1) {
        post("/_sandbox/fail", {{"path_prefix", path_prefix}, {"preset", preset}, {"count", count}});
    }
    /// As fail_next with HTTP 400 and a ValidationFault of the given code, message and detail.
    void fail_next_fault(const std::string& path_prefix, const std::string& code, const std::string& message,
                         const std::string& detail, int count = 1) {
        post("/_sandbox/fail", {{"path_prefix", path_prefix},
                                {"preset", "fault"},
                                {"fault_code", code},
                                {"message", message},
                                {"detail", detail},
                                {"count", count}});
    }
    /// Removes every pending failure.
    void clear_failures() { request("DELETE", "/_sandbox/fail", ""); }
    /// Delays every request whose path starts with path_prefix by ms (0 removes the delay).
    void set_latency(int ms, const std::string& path_prefix = "/") {
        post("/_sandbox/latency", {{"ms", ms}, {"path_prefix", path_prefix}});
    }
    /// Expires one access token, or all when token is empty; returns how many.
    int expire_access_tokens(const std::string& token = "") {
        return post("/_sandbox/expire_access_tokens",
                    token.empty() ? Json::object() : Json {{"token", token}})["expired"];
    }
    /// Revokes one refresh token, or all when token is empty; returns how many.
    int revoke_refresh_tokens(const std::string& token = "") {
        return post("/_sandbox/revoke_refresh_tokens",
                    token.empty() ? Json::object() : Json {{"token", token}})["revoked"];
    }
    /// Restores the seed data and removes failures, delays and stored requestid answers.
    void reset() { post("/_sandbox/reset", Json::object()); }
    /// Installs a failure rule as POST /_sandbox/fail takes it ({"path_prefix", "after",
    /// "count", "status" or "preset", ...}).
    void fail_rule(const Json& rule) { post("/_sandbox/fail", rule); }
    /// The requests received so far (oldest first), optionally only those under a path:
    /// each {"method", "path", "query_string", "query", "headers", "body", "status", "time"}.
    Json request_log(const std::string& path_prefix = "") {
        return get_json("/_sandbox/requests" + (path_prefix.empty() ? "" : "?path_prefix=" + path_prefix));
    }
    /// Empties the request log.
    void clear_log() { request("DELETE", "/_sandbox/requests", ""); }
    /// Tokens stored by the connect service for connects made with store_keys=1.
    Json stored_keys() { return get_json("/_sandbox/stored_keys"); }

    /// A client for this sandbox: no redirects followed, paths sent exactly as given (the
    /// caller encodes them). Note that httplib decodes the Location header it receives.
    httplib::Client client() const;

private:
#ifdef VARMO_SANDBOX_BIN
    static std::string binary() { return VARMO_SANDBOX_BIN; }
#else
    static std::string binary() { return "varmo-sandbox"; }
#endif
    static std::vector<std::string> arguments(const std::vector<std::string>& extra_args) {
        std::vector<std::string> args = {"--port", "0"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        return args;
    }

    Json request(const std::string& method, const std::string& path, const std::string& body);
    Json post(const std::string& path, const Json& body) { return request("POST", path, body.dump()); }
    Json get_json(const std::string& path) { return request("GET", path, ""); }

    test_support::BackgroundProcess process_;
    std::string url_;
    int port_ = 0;
};

} // namespace e2e
