#pragma once
// varmo-sandbox: one HTTP server on 127.0.0.1 that plays the QuickBooks Online Accounting
// API, Intuit's OAuth 2.0 identity service, varmo's connect service and, under /_sandbox/,
// the controls tests use to shape its answers and read what it received.

#include "common.hpp"
#include "query.hpp"
#include "store.hpp"
#include "tokens.hpp"

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace sandbox {

struct Options {
    int port = 0;
    std::string seed_file; // empty: the built-in data/seed.json
    int records = 0;       // generated invoices and customers
    bool auto_approve = false;
    std::string write_install;
    std::string write_config;
    std::string client_id;      // empty: generated
    std::string client_secret;  // empty: generated
    std::string port_token_key; // empty: generated
    /// Redirect URIs registered for the app besides the sandbox's own connect stand-in
    /// (an outside connect service, or a native app's loopback URI); the authorize endpoint
    /// refuses any other, as Intuit does.
    std::vector<std::string> redirect_uris;
};

/// A request failure injected by a test: the next `remaining` requests whose path starts
/// with path_prefix (and whose method matches, when given) get this answer instead, once
/// `after` such requests have been answered as usual (a failure on the second page of a query).
struct FailRule {
    std::string path_prefix;
    std::string method;
    int after = 0;
    int remaining = 1;
    int status = 500;
    std::string body;
    std::string content_type;
    std::string retry_after;
    std::string preset; // throttle, unauthorized, forbidden, system_fault, unavailable, fault
    std::string fault_code, message, detail;
};

class Sandbox {
public:
    explicit Sandbox(Options options);
    /// Reads the seed and makes the credentials; false with a text in error.
    bool init(std::string& error);
    /// Binds 127.0.0.1 at the port of the options (0: any free one); false on failure.
    bool bind();
    /// Serves until stop(); blocks.
    void listen();
    /// Ends listen() from another thread.
    void stop();
    /// "http://127.0.0.1:PORT".
    std::string base_url() const;
    /// The installation settings document that points varmo at this sandbox.
    Json install_settings() const;
    /// Writes install_settings() to path, owner-only; false with a text in error.
    bool write_install(const std::string& path, std::string& error) const;
    /// Writes dir/varmo.json and dir/<realm>.json with freshly issued tokens; false with a
    /// text in error. tokens receives {"access_token", "refresh_token", "realm"}.
    bool write_config(const std::string& dir, std::string& error, Json& tokens);

private:
    using Req = httplib::Request;
    using Res = httplib::Response;

    void routes();
    // Accounting API (api.cpp)
    void api(const Req& req, Res& res);
    void api_dispatch(const Req& req, Res& res, const std::vector<std::string>& rest);
    Json api_write(const Req& req, const EntityInfo& entity);
    void api_pdf(const Req& req, Res& res, const EntityInfo& entity, const std::string& id);
    void send_report(const Req& req, Res& res, const std::string& name,
                     const std::map<std::string, std::string>& params);
    /// The records of the statement's entity in the order it asks for, kept until the data
    /// change; the caller holds store_mu_ (shared at least).
    std::shared_ptr<const std::vector<const Json*>> ordered_records(const QueryStatement& statement);
    // Identity and connect services (auth.cpp)
    void authorize(const Req& req, Res& res);
    void consent_answer(const Req& req, Res& res, bool approve, std::string consent_id = "");
    void token_endpoint(const Req& req, Res& res);
    void revoke_endpoint(const Req& req, Res& res);
    void userinfo(const Req& req, Res& res);
    void discovery(const Req& req, Res& res);
    void connect_start(const Req& req, Res& res);
    void connect_finish(const Req& req, Res& res);
    bool client_authenticated(const Req& req) const;
    /// True for the sandbox's own both_req2 address and every URI registered with --redirect-uri.
    bool redirect_uri_registered(const std::string& uri) const;
    // Controls and the request log (control.cpp)
    void control(const Req& req, Res& res);
    httplib::Server::HandlerResponse before_routing(const Req& req, Res& res);
    void log_request(const Req& req, const Res& res);
    void reset_data();

    Options options_;
    httplib::Server server_;
    int port_ = 0;
    std::string client_id_, client_secret_, port_token_key_;

    // Requests are served on cpp-httplib's thread pool. mu_ guards the members below it but
    // the store and the kept answers; store_mu_ guards store_, shared by the reads (query,
    // read, PDF, report) and unique for the writes, which hold mu_ first. The reads do not
    // take mu_, so that a long query or report does not hold up the other requests.
    mutable std::mutex mu_;
    mutable std::shared_mutex store_mu_;
    Json seed_;
    Store store_;
    TokenStore tokens_;
    std::vector<FailRule> fail_rules_;
    std::map<std::string, int> latency_ms_; // path prefix -> delay
    Json request_log_ = Json::array();
    std::map<std::string, std::pair<std::string, std::string>> replies_; // requestid -> (entity, body)
    struct Consent {
        std::string client_id, redirect_uri, state, scope;
    };
    std::map<std::string, Consent> consents_;
    struct PendingConnect {
        int port;
        bool store_keys;
    };
    std::map<std::string, PendingConnect> connects_; // state -> pending connect
    Json stored_keys_ = Json::array();
    struct KeptReport {
        std::string text, time;
        const char* content_type = nullptr;
    };
    std::mutex reports_mu_;                     // guards reports_ and report_version_
    std::map<std::string, KeptReport> reports_; // built answers of the data's report_version_
    std::uint64_t report_version_ = 0;
    std::mutex orders_mu_; // guards orders_ and orders_version_
    std::map<std::string, std::shared_ptr<const std::vector<const Json*>>> orders_; // entity, order -> records
    std::uint64_t orders_version_ = 0;
};

/// The name of the seed file that ships with the sandbox.
std::string default_seed_path();

} // namespace sandbox
