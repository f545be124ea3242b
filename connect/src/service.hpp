#pragma once
// The connect service's endpoints: both_req1 (the browser arrives from varmo with its port
// token and is sent on to Intuit), both_req2 (Intuit sends it back with a code, which is
// exchanged for the tokens that go to varmo's loopback callback) and healthz; the pages it
// shows and its access log.

#include "settings.hpp"
#include "store.hpp"

#include <httplib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace wexlib::http {
class Transport;
}

namespace connect_service {

/// Where the access log goes: one line per request, with the time, method, path (never its
/// query), status, duration and request id.
class AccessLog {
public:
    /// Appends to file, or writes to standard error when file is empty. Throws
    /// std::runtime_error when the file cannot be opened.
    explicit AccessLog(const std::string& file);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;
    void write(const std::string& line);

private:
    std::FILE* out_;
    bool owned_;
    std::mutex mutex_;
};

class Service {
public:
    /// Makes a transport for the calls to Intuit of one request (libcurl's by default).
    using TransportFactory = std::function<std::unique_ptr<wexlib::http::Transport>()>;

    Service(const Settings& settings, Store& store, AccessLog& log, TransportFactory transports = {});

    /// Installs the routes, the limits, the headers every answer carries and the access log on
    /// server.
    void install(httplib::Server& server);

    /// The text of the page (also served to tests): title and paragraph, HTML-escaped.
    static std::string page(const std::string& title, const std::string& text);

private:
    void connect_start(const httplib::Request& req, httplib::Response& res);
    void connect_finish(const httplib::Request& req, httplib::Response& res);
    void fail_page(httplib::Response& res, int status, const std::string& title, const std::string& text);
    std::string company_name(wexlib::http::Transport& transport, const Environment& env, const std::string& realm,
                             const std::string& access_token);

    const Settings& settings_;
    Store& store_;
    AccessLog& log_;
    TransportFactory transports_;
};

/// Runs the server until SIGTERM or SIGINT, then lets the requests in flight finish for at
/// most grace_seconds. Returns the exit status.
int serve(const Settings& settings, Store& store, AccessLog& log, int grace_seconds = 10);

} // namespace connect_service
