#pragma once
// The one HTTP seam of the program: a request goes out through a Transport and one answer comes
// back. The clients of QuickBooks Online and Intuit's identity service talk only to this seam,
// so tests replace the network with a recording fake.

#include "wexlib/text_util.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexlib::http {

/// One header line; names compare case-insensitively.
struct Header {
    std::string name;
    std::string value;
};

/// One request: method ("GET", "POST"), full URL with its query, headers and body.
struct Request {
    std::string method;
    std::string url;
    std::vector<Header> headers;
    std::string body;
    /// Which attempt at this request this is (1 for the first, 2 for the first retry ...).
    int attempt = 1;
};

/// One answer: the HTTP status, the header lines in the order received, the body bytes.
struct Response {
    long status = 0;
    std::vector<Header> headers;
    std::string body;

    /// The value of the first header of that name (case-insensitive), "" when absent.
    std::string header(std::string_view name) const;
};

/// The seam for tests: one request, one answer.
class Transport {
public:
    virtual ~Transport() = default;
    /// Sends the request and returns the answer, whatever its status. Throws
    /// wexlib::NetworkError with a one-line reason when no answer came (DNS, connection,
    /// TLS, time-out).
    virtual Response send(const Request& request) = 0;
};

/// Told while an exchange runs: the time since the request went out and the answer's bytes
/// received so far (often, at least once a second), then once with done set when it is over.
using ProgressHook = std::function<void(std::chrono::milliseconds elapsed, unsigned long long received, bool done)>;

/// How long a connection may take to open, and how long an answer may stall: a transfer
/// that moves less than one byte a second for stall_seconds is ended, however long the whole
/// answer takes while it keeps coming (a large report). VARMO_TIMEOUT (whole seconds) sets
/// the stall time.
struct Limits {
    long connect_seconds = 10;
    long stall_seconds = 30;
    /// The largest answer taken; the transfer ends when it passes. VARMO_MAX_ANSWER_MIB sets it.
    unsigned long long max_answer_bytes = 1ull << 30;
};

/// The limits of this run: the defaults, with VARMO_TIMEOUT and VARMO_MAX_ANSWER_MIB when they
/// hold a positive whole number.
Limits limits_from_environment();

/// The libcurl transport: one easy handle reused for the run's requests, TLS verification
/// always on, the limits above, the given User-Agent, no redirects followed, the path sent as
/// given (no dot segments removed), the progress hook (when given) told of each exchange.
/// Throws wexlib::NetworkError when libcurl cannot be set up.
std::unique_ptr<Transport> make_curl_transport(const std::string& user_agent, ProgressHook progress = {});
/// The same with the limits given (a service that sets them itself) and no progress hook.
std::unique_ptr<Transport> make_curl_transport(const std::string& user_agent, const Limits& limits);

/// Percent-encodes every byte but the RFC 3986 unreserved ones (A-Z a-z 0-9 - . _ ~):
/// "+" becomes %2B and " " becomes %20 (wexlib/text_util.hpp).
using wexlib::percent_encode;

/// name=value pairs joined by "&", both sides by percent_encode.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

/// True for an https URL, or an http URL whose host is loopback (127.0.0.0/8, [::1],
/// localhost). False for anything else, including a text that is not such a URL.
bool is_secure_or_loopback(std::string_view url);

} // namespace wexlib::http
