#pragma once
// The one-shot HTTP server on 127.0.0.1 that receives the connect service's redirect (the
// callback) with a new company's tokens, answers it with a short page and hands the values
// over to the waiting company connect.

#include "platform/net.hpp"
#include "wexlib/error.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

/// The five values of a callback, in the order access_token, refresh_token, expires,
/// intuit_company_id, name.
using CallbackResults = nlohmann::ordered_map<std::string, std::string>;

/// The callback's keys, in the order of CallbackResults.
inline constexpr const char* CALLBACK_KEYS[] = {"access_token", "refresh_token", "expires", "intuit_company_id",
                                                "name"};

/// The pieces of the page that answers a complete callback; %s stands for the company name.
inline constexpr const char* PAGE_HEADING = "<h1>Company Connect Successful</h1>";
inline constexpr const char* PAGE_RECEIVED = "Configuration for %s received by varmo";
inline constexpr const char* PAGE_CLOSE = "<p>You may now close this window";
/// The heading of the page that answers a complete callback that varmo refuses; the reason
/// follows on one line.
inline constexpr const char* PAGE_FAILED_HEADING = "<h1>Company Connect Failed</h1>";

/// Why a complete callback is refused (its values cannot be used), or "" when it is taken.
using CallbackCheck = std::function<std::string(const CallbackResults&)>;

/// Decodes a form-encoded query ("a=1&b=x+y%21"): "+" is a space, "%" and two hex digits one
/// byte, the bytes read as UTF-8 with U+FFFD for each bad sequence; a "%" without two hex
/// digits stays as it is. Pairs without "=" or with an empty value are dropped; of a key
/// given more than once the first value is kept.
std::map<std::string, std::string> decode_form(const std::string& query);

/// The HTTP server of one connect attempt: the listening socket and the three values that the
/// request handler hands over to the waiting thread. Shared by the WebServer and the request
/// threads, so it lives as long as any of them.
class CallbackHttpServer {
public:
    platform::TcpListener listener;

    /// Guards result, results and serving, which change together.
    std::mutex mutex;
    /// null: no outcome yet; true: a complete callback arrived; false: ended by SIGTERM.
    std::optional<bool> result;
    /// The callback's values; filled only together with result becoming true.
    CallbackResults results;
    /// True while the wait runs.
    bool serving = false;
    /// Set before the wait: a callback it refuses is answered with the failure page (and still
    /// handed over, so the waiting connect ends with the same reason).
    CallbackCheck check;

    /// Set when nobody waits any more: the request threads stop at their next look.
    std::atomic<bool> abandoned {false};
    /// Request threads running now (each connection is read on a thread of its own).
    std::atomic<int> active_requests {0};
};

/// Answers one request on the callback port; one instance per connection, no state of its
/// own beyond the request it reads. Nothing is written to the console or the log.
class Handler {
public:
    Handler(CallbackHttpServer& server, platform::TcpConnection& connection)
        : server_(server), connection_(connection) {}

    /// Reads one request (at most MAX_REQUEST_BYTES, within READ_TIMEOUT_MS) and answers it:
    /// a complete callback with the page and the hand-over, anything else with a short error
    /// page (405 for a method other than GET, 400 for a malformed request or missing values);
    /// a connection that sends no complete request in time is closed unanswered. True when it
    /// completed the callback.
    bool handle();

    /// GET handling of a request target: answers and, for a complete callback, publishes the
    /// values unless another callback was taken over first. True when it published them.
    bool do_get(const std::string& target);

    /// Writes the value's UTF-8 bytes to the response.
    void send(const std::string& value);

    static constexpr std::size_t MAX_REQUEST_BYTES = 16 * 1024;
    static constexpr int READ_TIMEOUT_MS = 5000;
    static constexpr int WRITE_TIMEOUT_MS = 5000;

private:
    void send_error(int status, const std::string& reason, const std::string& text);

    CallbackHttpServer& server_;
    platform::TcpConnection& connection_;
};

/// The callback server of one connect attempt, listening from construction.
class WebServer : public wexlib::Error {
public:
    /// Binds 127.0.0.1:port and listens at once, so a connection that comes before the wait
    /// is queued. When that fails, listening() is false and errors() says why.
    explicit WebServer(int port);
    /// Tells the request threads to stop; the listening socket closes when the last one ends.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    /// True when the port is bound and listened on.
    bool listening() const { return server_->listener.is_listening(); }
    /// The port listened on (0 when not listening).
    int port() const { return server_->listener.port(); }

    /// Waits for the callback, looking once a second, and returns result: true (callback
    /// received), false (SIGTERM) or null (Ctrl-C, or the wait could not run). Ctrl-C ends the
    /// wait at once; a recorded SIGTERM is applied through stop at the next look. The SIGTERM
    /// handler stays installed afterwards; Ctrl-C gets back its default handling.
    std::optional<bool> wait_on_response_interruptible();

    /// Applies a SIGTERM: result false, serving false, interrupted true, under the mutex.
    void stop();

    /// True when Ctrl-C or SIGTERM ended the wait.
    bool interrupted() const { return interrupted_; }

    /// The outcome, read under the mutex.
    std::optional<bool> result() const;
    /// The callback's values; empty unless result() is true.
    CallbackResults results() const;
    /// True while the wait runs.
    bool serving() const;
    /// Sets the check of a complete callback's values (before the wait).
    void set_check(CallbackCheck check);

    /// The HTTP server object with the shared values.
    CallbackHttpServer& server() { return *server_; }

private:
    std::shared_ptr<CallbackHttpServer> server_;
    bool interrupted_ = false;
};
