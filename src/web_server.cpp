/*
 * Runs a small HTTP server on the loopback address that waits for one browser callback and hands
 * its query values to the waiting caller. The waiting thread starts a detached accept loop, which
 * gives each connection its own thread; there the request is read, its query decoded and a judge
 * decides whether the values are complete. The first complete callback is stored in the shared
 * CallbackHttpServer, and clearing its serving flag ends both the accept loop and the wait. The
 * mutex in that object guards serving and the result, and shared ownership keeps it alive for
 * threads that outlast the WebServer.
 */
#include "web_server.hpp"

#include "platform/signals.hpp"
#include "wexlib/text_util.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A browser may open spare connections that it never uses; each waits on a thread of its
// own, and beyond this many further connections stay queued until one ends.
constexpr int MAX_ACTIVE_REQUESTS = 16;
// This bounds how long the accept loop goes without looking at serving and abandoned. At the
// connection limit it looks again after a quarter of this, 50 ms.
constexpr int ACCEPT_LOOK_MS = 200;
// Applies to each receive while draining, not to the whole drain, so a peer that keeps sending is
// bounded by MAX_REQUEST_BYTES instead.
constexpr int LINGER_MS = 500;
constexpr int LISTEN_BACKLOG = 16;
constexpr int POLL_PERIOD_MS = 1000;

constexpr const char* BAD_METHOD_TEXT = "Only GET is served here";
constexpr const char* MALFORMED_TEXT = "Malformed request";
constexpr const char* TOO_LARGE_TEXT = "Request too large";
constexpr const char* MISSING_TEXT = "Missing callback values: ";
constexpr const char* ALREADY_TEXT = "A company connection has already been received";
constexpr const char* OTHER_USER_TEXT = "Company connect failed: this callback came from a process of another user";
constexpr const char* WRONG_STATE_TEXT = "This callback does not belong to the connection varmo asked for";
constexpr const char* AUTHORIZED_PAGE = "<h1>Authorization Received</h1>varmo is finishing the company connection"
                                        "<p>You may now close this window";
constexpr const char* DENIED_PAGE =
    "<h1>Company Connect Cancelled</h1>Intuit reports: %s<p>You may now close this window";

// Must run after the query has been split: decoding first would turn an escaped & or = inside a
// value into a separator.
std::string decode_component(const std::string& text) { return wexlib::utf8_or_replacement(wexlib::form_decode(text)); }

// The Date header's IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), spelt out by hand so that
// no locale can change it.
std::string http_date() {
    using namespace std::chrono;
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date {day};
    const hh_mm_ss time {now - day};
    char text[40];
    // Weekday encoding counts from Sunday as 0, matching DAYS, while months count from 1, hence
    // the subtraction: November is 11 and picks MONTHS[10].
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", DAYS[weekday {day}.c_encoding()],
                  static_cast<unsigned>(date.day()), MONTHS[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

// No Content-Length is sent, so the end of the body is marked by the connection closing; each
// reply must therefore end with shutdown_send or close.
std::string status_and_headers(int status, const std::string& reason, const std::vector<std::string>& headers) {
    std::string out = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Date: " + http_date() + "\r\n";
    for (const auto& header : headers)
        out += header + "\r\n";
    out += "\r\n";
    return out;
}

// The end of the request head, or npos while it is incomplete.
std::size_t head_end(const std::string& data) {
    // Bare line feeds are accepted as well as CRLF, and the earlier blank line wins. For "GET /
    // HTTP/1.0" followed by two CRLFs, the match is at 14 and the result is 18.
    const auto crlf = data.find("\r\n\r\n");
    const auto lf = data.find("\n\n");
    if (crlf == std::string::npos) return lf == std::string::npos ? lf : lf + 2;
    if (lf == std::string::npos || crlf < lf) return crlf + 4;
    return lf + 2;
}

// Expects active_requests to have been raised by accept_loop already, and lowers it once the reply
// is finished.
void serve_connection(const std::shared_ptr<CallbackHttpServer>& server, platform::TcpConnection connection) {
    Handler handler(*server, connection);
    handler.handle();
    server->active_requests.fetch_sub(1);
}

// The request thread: accepts until a callback is complete or nobody waits any more.
void accept_loop(std::shared_ptr<CallbackHttpServer> server) {
    for (;;) {
        {
            // The lock covers just this look; holding it during accept would block the handlers
            // and the waiting thread for up to ACCEPT_LOOK_MS.
            std::lock_guard lock(server->mutex);
            if (!server->serving || server->abandoned) return;
        }
        if (server->active_requests.load() >= MAX_ACTIVE_REQUESTS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_LOOK_MS / 4));
            continue;
        }
        platform::TcpConnection connection;
        const auto got = server->listener.accept(connection, ACCEPT_LOOK_MS);
        if (got == platform::NetResult::timed_out) continue;
        if (got != platform::NetResult::ok) {
            // The listening socket broke: the wait ends quietly, without an outcome.
            std::lock_guard lock(server->mutex);
            server->serving = false;
            return;
        }
        // Counted before the thread exists, so that the next turn of the loop already sees this
        // connection against the limit.
        server->active_requests.fetch_add(1);
        try {
            std::thread(serve_connection, server, std::move(connection)).detach();
        } catch (const std::system_error&) {
            // No thread to spare: this connection is answered here, holding up the next.
            serve_connection(server, std::move(connection));
        }
    }
}

// Copies the values of keys into the verdict's results and makes it complete; false, with the
// missing keys named in its text, when any is absent.
template <std::size_t N>
bool take_values(const std::map<std::string, std::string>& values, const char* const (&keys)[N],
                 CallbackVerdict& verdict) {
    // The loop goes on after a missing key so that the message names them all, as in "a, b". On
    // failure the results may be partly filled, but complete stays false.
    std::string missing;
    for (const char* key : keys) {
        const auto found = values.find(key);
        if (found == values.end())
            missing += (missing.empty() ? "" : ", ") + std::string(key);
        else
            verdict.results[key] = found->second;
    }
    if (!missing.empty()) {
        verdict.text = MISSING_TEXT + missing;
        return false;
    }
    verdict.complete = true;
    return true;
}

} // namespace

CallbackVerdict connect_service_callback(const std::map<std::string, std::string>& values) {
    CallbackVerdict verdict;
    if (!take_values(values, CALLBACK_KEYS, verdict)) return verdict;
    // The name is the service's text and goes into HTML: escaped, it shows exactly as sent.
    verdict.page = std::string(PAGE_HEADING) +
                   wexlib::fill(PAGE_RECEIVED, {wexlib::html_escape(verdict.results["name"])}) + PAGE_CLOSE;
    return verdict;
}

// The state is checked before anything else, so a callback with the wrong state cannot end the
// wait, not even by reporting an error.
CallbackJudge authorization_callback(std::string state) {
    return [state = std::move(state)](const std::map<std::string, std::string>& values) {
        CallbackVerdict verdict;
        const auto given = values.find("state");
        // Compared in full whatever the first difference, so that timing tells nothing.
        bool same = given != values.end() && given->second.size() == state.size();
        // Gathers the differing bits of every pair of characters, so it stays 0 when all are
        // equal; 'a' against 'b' leaves 3. The size test in same keeps the index within both
        // strings.
        unsigned char differ = 0;
        for (std::size_t i = 0; same && i < state.size(); ++i)
            differ |= static_cast<unsigned char>(given->second[i] ^ state[i]);
        if (!same || differ != 0) {
            verdict.text = WRONG_STATE_TEXT;
            return verdict;
        }
        // A reported error counts as a complete callback: it ends the wait, with "error" as the
        // sole entry in the results for the caller to look for.
        if (const auto error = values.find("error"); error != values.end()) {
            verdict.complete = true;
            verdict.results["error"] = error->second;
            verdict.page = wexlib::fill(DENIED_PAGE, {wexlib::html_escape(error->second)});
            return verdict;
        }
        if (!take_values(values, AUTHORIZATION_KEYS, verdict)) return verdict;
        verdict.page = AUTHORIZED_PAGE;
        return verdict;
    };
}

// Pairs without = or with an empty value are dropped, so they later count as missing, and the
// first of a repeated key wins: "a=1&b=&a=2&c" gives just a=1.
std::map<std::string, std::string> decode_form(const std::string& query) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const auto equals = pair.find('=');
        if (equals != std::string::npos && equals + 1 < pair.size())
            values.emplace(decode_component(pair.substr(0, equals)), decode_component(pair.substr(equals + 1)));
        // When no & is left, end is the query's size, so this steps past it and stops the loop. An
        // empty query makes one turn and adds nothing.
        start = end + 1;
    }
    return values;
}

bool Handler::handle() {
    // Any local process can reach the port (it is listed in /proc/net/tcp); only one of our
    // own user may hand over tokens. The wait goes on.
    if (!connection_.peer_is_same_user()) {
        send_error(403, "Forbidden", OTHER_USER_TEXT);
        return false;
    }
    std::string request;
    // One deadline covers the whole request head, so a client sending a byte at a time cannot
    // renew its time with each receive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(READ_TIMEOUT_MS);
    std::size_t end = std::string::npos;
    while ((end = head_end(request)) == std::string::npos) {
        if (request.size() >= MAX_REQUEST_BYTES) {
            send_error(400, "Bad Request", TOO_LARGE_TEXT);
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A timeout or a broken connection gets no reply, and the wait for a callback goes on.
        if (left.count() <= 0) return false;
        const auto got =
            connection_.receive(request, MAX_REQUEST_BYTES - request.size(), static_cast<int>(left.count()));
        if (got != platform::NetResult::ok) return false;
    }

    const std::string line = request.substr(0, request.find('\n'));
    std::vector<std::string> words;
    // Runs of spaces make no empty words, and treating the carriage return as a separator keeps it
    // out of the last word.
    for (std::size_t at = 0; at < line.size();) {
        const auto space = line.find_first_of(" \r", at);
        const auto stop = space == std::string::npos ? line.size() : space;
        if (stop > at) words.push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    // Two words are allowed because a request line may come without a protocol version, as in "GET
    // /x".
    if (words.size() < 2 || words.size() > 3) {
        send_error(400, "Bad Request", MALFORMED_TEXT);
        return false;
    }
    if (words[0] != "GET") {
        send_error(405, "Method Not Allowed", BAD_METHOD_TEXT);
        return false;
    }
    return do_get(words[1]);
}

bool Handler::do_get(const std::string& target) {
    std::string query;
    const auto question = target.find('?');
    // Cuts off a fragment: in "/cb?a=1#f" the ? is at 3 and the # at 7, so 3 characters, "a=1",
    // are taken. Without a # the length comes out huge and substr stops at the end of the text.
    if (question != std::string::npos) query = target.substr(question + 1, target.find('#', question) - question - 1);
    CallbackVerdict verdict = server_.judge(decode_form(query));
    if (!verdict.complete) {
        send_error(verdict.status, verdict.reason, verdict.text);
        return false;
    }
    {
        // A second complete callback, while the first is being taken over, is not used.
        std::lock_guard lock(server_.mutex);
        if (!server_.serving || server_.result.has_value()) {
            send_error(409, "Conflict", ALREADY_TEXT);
            return false;
        }
    }

    // An empty string means accepted. A refusal changes the page the browser gets, but the values
    // are still published below, so the caller must judge them itself. The mutex is not held here,
    // so a slow check does not block the wait.
    const std::string refused = server_.check ? server_.check(verdict.results) : std::string();
    if (refused.empty()) {
        send(status_and_headers(200, "OK", {"Content-type: text/html"}));
        send(verdict.page);
    } else {
        send(status_and_headers(400, "Bad Request", {"Content-type: text/html"}));
        send(PAGE_FAILED_HEADING);
        std::string reason = "<p>";
        reason += wexlib::html_escape(wexlib::one_line(refused));
        reason += "</p>";
        send(reason);
    }
    connection_.shutdown_send();
    bool published = false;
    {
        std::lock_guard lock(server_.mutex);
        // Tested again because the lock was released during the check and the sending: another
        // callback may have been published meanwhile, or the wait may have ended.
        if (server_.serving && !server_.result.has_value()) {
            server_.result = true;
            server_.results = std::move(verdict.results);
            // Cleared under the same lock that stores the result, so a waiter that sees serving
            // false also finds the values in place.
            server_.serving = false;
            published = true;
        }
    }
    // Reading what the browser may still send lets the page arrive whole rather than be cut
    // off by a reset when the socket closes with unread data.
    std::string rest;
    while (rest.size() < MAX_REQUEST_BYTES &&
           connection_.receive(rest, MAX_REQUEST_BYTES, LINGER_MS) == platform::NetResult::ok) {
    }
    connection_.close();
    return published;
}

// The outcome of the write is not looked at, so a browser that has gone away does not stop do_get
// from publishing its callback.
void Handler::send(const std::string& value) { connection_.send_all(value, WRITE_TIMEOUT_MS); }

// Ends the connection as well as replying, so callers must return straight after it. The text is
// escaped here and must be passed in raw; status and reason go into the page as they are.
void Handler::send_error(int status, const std::string& reason, const std::string& text) {
    std::vector<std::string> headers = {"Content-type: text/html"};
    if (status == 405) headers.emplace_back("Allow: GET");
    send(status_and_headers(status, reason, headers));
    send("<h1>" + std::to_string(status) + " " + reason + "</h1><p>" + wexlib::html_escape(text) + "</p>");
    connection_.shutdown_send();
    std::string rest;
    while (rest.size() < MAX_REQUEST_BYTES &&
           connection_.receive(rest, MAX_REQUEST_BYTES, LINGER_MS) == platform::NetResult::ok) {
    }
    connection_.close();
}

WebServer::WebServer(int port, CallbackJudge judge) : server_(std::make_shared<CallbackHttpServer>()) {
    server_->judge = std::move(judge);
    std::string why;
    // A port that cannot be opened does not throw; it is recorded as an error.
    if (!server_->listener.listen_loopback(port, LISTEN_BACKLOG, why))
        add_error("Cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + why);
}

// The accept loop is detached and never joined: it notices this flag at its next look and then
// drops its share of the server object.
WebServer::~WebServer() { server_->abandoned = true; }

std::optional<bool> WebServer::wait_on_response_interruptible() {
    using platform::Signal;
    platform::catch_signal(Signal::terminate);
    const bool catches_interrupt = platform::catch_signal(Signal::interrupt);
    {
        std::lock_guard lock(server_->mutex);
        // Must be set before the thread starts, since accept_loop returns at once when it finds
        // serving false.
        server_->serving = true;
    }
    bool started = listening();
    if (started) {
        try {
            std::thread(accept_loop, server_).detach();
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (started) {
        for (;;) {
            if (platform::signal_received(Signal::interrupt)) {
                // An interrupt leaves the result untouched, so it is normally empty afterwards,
                // whereas termination goes through stop and makes it false.
                interrupted_ = true;
                break;
            }
            if (platform::signal_received(Signal::terminate)) {
                stop();
                break;
            }
            {
                std::lock_guard lock(server_->mutex);
                if (!server_->serving) break;
            }
            // A signal cuts this sleep short but a callback does not, so a finished callback may
            // be noticed up to about a second later.
            platform::sleep_unless_signalled(POLL_PERIOD_MS);
        }
    }
    {
        std::lock_guard lock(server_->mutex);
        // However the loop ended, a handler still at work now finds serving false and can no
        // longer publish.
        server_->serving = false;
    }
    server_->abandoned = true;
    // Released only if it was caught above; the terminate signal stays caught.
    if (catches_interrupt) platform::release_signal(Signal::interrupt);
    return result();
}

// Takes the mutex itself, so it must not be called with the mutex held. It overwrites even a
// result already received, after which results() returns nothing.
void WebServer::stop() {
    std::lock_guard lock(server_->mutex);
    server_->result = false;
    server_->serving = false;
    interrupted_ = true;
}

std::optional<bool> WebServer::result() const {
    std::lock_guard lock(server_->mutex);
    return server_->result;
}

CallbackResults WebServer::results() const {
    std::lock_guard lock(server_->mutex);
    // An empty optional and a stored false both compare unequal to true, so values come out only
    // after a published callback. They are copied under the lock.
    return server_->result == true ? server_->results : CallbackResults {};
}

// Set the check before the wait begins, because do_get reads it without holding the mutex.
void WebServer::set_check(CallbackCheck check) {
    std::lock_guard lock(server_->mutex);
    server_->check = std::move(check);
}

bool WebServer::serving() const {
    std::lock_guard lock(server_->mutex);
    return server_->serving;
}
