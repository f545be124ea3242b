/*
 * Connects a browser to a company by OAuth in two GET requests, joined by a random state kept in
 * the store. connect_start picks the environment by host, opens the sealed port token and stores
 * the port under the state before redirecting to the authorize URL. connect_finish takes the state
 * back, exchanges the code for tokens and redirects them to that local port. serve() creates the
 * server, has install() set limits, headers, logging and routes, and listens until a signal or a
 * failed accept. The request's id and start time reach the logger and the failure pages through
 * thread-local variables and a response header.
 */
#include "service.hpp"

#include "intuit/oauth.hpp"
#include "qbo/client.hpp"
#include "wexlib/encdec.hpp"
#include "wexlib/http.hpp"
#include "wexlib/install.hpp"
#include "wexlib/text_util.hpp"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace connect_service {

namespace {

using Clock = std::chrono::steady_clock;

const char* USER_AGENT = "varmo-connect/" VARMO_VERSION_TEXT;
const char* START_AGAIN = "Please start the connection again from varmo (press Ctrl-C in varmo first if it is "
                          "still waiting).";

// The longest code and realm id taken; Intuit's are far shorter.
constexpr std::size_t MAX_CODE = 2048;
constexpr std::size_t MAX_REALM = 32;
// Checked before decryption, so an oversized parameter is refused without any work on it.
constexpr std::size_t MAX_PORT_TOKEN = 512;

// Wall-clock time, because it is compared with times sealed into tokens and kept in the database,
// which outlast this process. Durations use the steady clock instead, which does not jump.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns one URL-safe character per random byte. The alphabet has 64 characters and 256 is a
// multiple of 64, so the mask favours none of them. Throws when the random source fails, rather
// than return a token that could be guessed.
std::string random_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("the secure random source failed");
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Six bits of each byte: 32 bytes give 192 random bits.
    for (unsigned char c : raw)
        out += alphabet[c & 63];
    return out;
}

// What the log shows of a path: printable ASCII, anything else as \xNN.
std::string loggable(const std::string& text) {
    std::string out;
    static const char* hex = "0123456789abcdef";
    // Looks at no more than 200 bytes, which can grow to 800 characters when each is escaped. A
    // space becomes \x20 and a line break \x0a, so the text can neither split a log field nor
    // begin a new line. The backslash is escaped too, so an escape in the log is never literal
    // input.
    for (unsigned char c : text.substr(0, 200)) {
        if (c > 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string utc_time() {
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Of the request being handled on this thread: when it began and its id (the pool's threads
// handle one request at a time).
thread_local Clock::time_point request_start;
thread_local std::string request_id;

// The port sealed in a port token: decimal, no leading zero, 1024-65535 (a port below needs
// privileges varmo never has); 0 when it is none.
int port_of(const std::string& text) {
    // The emptiness test has to come before text[0], and the limits of five characters and digits
    // only keep stoi from throwing. "65536" passes this line and is refused by the range below;
    // "08080" is refused here for its leading zero.
    if (text.empty() || text.size() > 5 || text[0] == '0' || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::stoi(text);
    return port >= 1024 && port <= 65535 ? port : 0;
}

// Digits only, which connect_finish relies on when it puts the realm id into a URL without
// encoding it.
bool is_realm_id(const std::string& text) {
    return !text.empty() && text.size() <= MAX_REALM && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// Starts out on stderr, which is never closed here; owned_ becomes true only once a file of its
// own is open, and the destructor closes only that. A file that cannot be opened throws, so the
// service does not start without its log.
AccessLog::AccessLog(const std::string& file) : out_(stderr), owned_(false) {
    if (file.empty()) return;
    out_ = std::fopen(file.c_str(), "a");
    if (!out_) throw std::runtime_error("Cannot open the access log " + file);
    owned_ = true;
}

AccessLog::~AccessLog() {
    if (owned_) std::fclose(out_);
}

void AccessLog::write(const std::string& line) {
    // Requests on several threads write here; the lock keeps their lines whole. The flush after
    // each line matters as well, since the forced exit in serve() uses _Exit, which does not flush
    // open streams.
    std::lock_guard lock(mutex_);
    std::fputs((line + "\n").c_str(), out_);
    std::fflush(out_);
}

Service::Service(const Settings& settings, Store& store, AccessLog& log, TransportFactory transports)
    : settings_(settings), store_(store), log_(log), transports_(std::move(transports)) {
    // A caller may pass its own factory; without one, each call makes a new curl transport. The
    // lambda holds a copy of the timeout rather than this. Connecting gets at most 10 seconds: a
    // timeout of 5 gives 5, one of 30 gives 10.
    if (!transports_) {
        const long timeout = settings_.intuit_timeout_seconds;
        transports_ = [timeout] {
            wexlib::http::Limits limits;
            limits.connect_seconds = std::min(10L, timeout);
            limits.stall_seconds = timeout;
            limits.max_answer_bytes = 1 << 20;
            return wexlib::http::make_curl_transport(USER_AGENT, limits);
        };
    }
}

// Escapes both arguments, so callers pass plain text. This is what allows connect_finish to show
// the error value from the query; markup passed in would appear literally.
std::string Service::page(const std::string& title, const std::string& text) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + wexlib::html_escape(title) +
           "</title></head>\n<body>\n<h1>" + wexlib::html_escape(title) + "</h1>\n<p>" + wexlib::html_escape(text) +
           "</p>\n</body></html>\n";
}

void Service::fail_page(httplib::Response& res, int status, const std::string& title, const std::string& text) {
    res.status = status;
    // The request id ties the user's report to the access log's line.
    res.set_content(page(title, text + (request_id.empty() ? "" : " (Request " + request_id + ")")),
                    "text/html; charset=utf-8");
}

void Service::install(httplib::Server& server) {
    // A connect request is one short GET: anything larger is no request of ours.
    server.set_payload_max_length(16 * 1024);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_max_count(20);
    server.set_keep_alive_timeout(5);
    const int threads = settings_.threads;
    // The library takes ownership of the pool made here. Each thread handles one request at a
    // time, which the thread-local request data depend on.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // The last redirect carries tokens in its query: no answer may be cached, pass a Referer,
    // or load anything from elsewhere.
    httplib::Headers headers = {
        {"Cache-Control", "no-store"},
        {"Pragma", "no-cache"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy", "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"}};
    // Serving https itself, it tells browsers to come back only that way (a proxy says it
    // itself: packaging/connect/).
    if (!settings_.tls_certificate.empty()) headers.emplace("Strict-Transport-Security", "max-age=31536000");
    server.set_default_headers(headers);
    // Unhandled lets routing go on after the id and the start time are set. The id is also put in
    // a header, where the logger finds it.
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
        request_start = Clock::now();
        request_id = random_token(12);
        res.set_header("X-Request-Id", request_id);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        // A request the library refused before routing has no id and no start time of its own.
        const std::string id = res.get_header_value("X-Request-Id");
        std::string duration = "-";
        if (!id.empty()) {
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - request_start).count();
            char text[32];
            std::snprintf(text, sizeof text, "%.1fms", static_cast<double>(micros) / 1000.0);
            duration = text;
        }
        // req.path is the target without its query: the query holds the port token, the code
        // and the state, none of which may reach a log.
        log_.write(utc_time() + " " + loggable(req.method) + " " + loggable(req.path) + " " +
                   std::to_string(res.status) + " " + duration + " " + (id.empty() ? "-" : id));
    });
    server.set_exception_handler([this](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
        fail_page(res, 500, "Something went wrong", "The connect service failed. " + std::string(START_AGAIN));
    });
    // The library calls this for error statuses in general, including those of pages that
    // fail_page has already filled. A body marks such an answer as complete; only an empty one
    // gets the generic page, with its status kept.
    server.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const int status = res.status;
        fail_page(res, status, "Not found", "There is nothing here.");
        res.status = status;
    });

    server.Get(wexlib::CONNECT_PATH,
               [this](const httplib::Request& req, httplib::Response& res) { connect_start(req, res); });
    server.Get(wexlib::CONNECT_REDIRECT_PATH,
               [this](const httplib::Request& req, httplib::Response& res) { connect_finish(req, res); });
    // Asks the store on each call, so a monitor or load balancer sees 503 while the database is
    // not answering, although the process itself is up.
    server.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
        const bool ok = store_.healthy();
        res.status = ok ? 200 : 503;
        res.set_content(ok ? "ok\n" : "database not answering\n", "text/plain; charset=utf-8");
    });
}

void Service::connect_start(const httplib::Request& req, httplib::Response& res) {
    // The Host header decides which client id, redirect URI and authorize URL are used; its
    // environment's name is stored with the state for the second request.
    const Environment* env = settings_.environment_for_host(req.get_header_value("Host"));
    if (!env) return fail_page(res, 404, "Not found", "This host serves no environment.");
    const std::string cli = req.get_param_value("cli");
    const std::int64_t now = now_seconds();
    // A token that is too long, cannot be opened or holds no valid port ends up as port 0, and all
    // three get the same answer.
    const auto port_text =
        cli.size() <= MAX_PORT_TOKEN ? wexlib::encdec::decrypt(settings_.port_token_key, cli) : std::nullopt;
    const int port = port_text ? port_of(*port_text) : 0;
    if (port == 0)
        return fail_page(res, 400, "Connection failed",
                         "The connect link is not valid: its token could not be opened. " + std::string(START_AGAIN));
    // A token is sealed the moment varmo opens the browser: an old one is a link found later.
    const auto sealed = static_cast<std::int64_t>(wexlib::encdec::sealed_at(cli).value_or(0));
    // A token without a readable sealing time counts as sealed at 0 and so is far too old. Up to
    // 60 seconds in the future is accepted, for clocks that differ a little between the user's
    // machine and this one.
    if (now - sealed > settings_.port_token_max_age_seconds || sealed - now > 60)
        return fail_page(res, 400, "Connection link expired",
                         "This connect link is too old to use. " + std::string(START_AGAIN));

    const std::string state = random_token(32);
    try {
        // Stored before the redirect, so the state is there when the browser returns. It holds
        // what the second request cannot be trusted to bring itself: the port, whether to keep the
        // tokens, the environment and the time of expiry.
        store_.put_state(
            state, {port, req.get_param_value("store_keys") == "1", env->name, now + settings_.state_lifetime_seconds},
            now);
    } catch (const StoreError&) {
        return fail_page(res, 503, "Service unavailable",
                         "The connect service cannot reach its database. Please try again in a few minutes.");
    }
    // The configured URL may already have a query, so the parameters begin with & in that case and
    // with ? otherwise. The redirect URI has to be the same one that connect_finish sends with the
    // code, since OAuth compares the two.
    res.set_redirect(env->authorize_url + (env->authorize_url.find('?') == std::string::npos ? "?" : "&") +
                     "client_id=" + wexlib::percent_encode(env->client_id) +
                     "&response_type=code&scope=" + wexlib::percent_encode(intuit::INTUIT_SCOPES) + "&redirect_uri=" +
                     wexlib::percent_encode(env->redirect_uri()) + "&state=" + wexlib::percent_encode(state));
}

std::string Service::company_name(wexlib::http::Transport& transport, const Environment& env, const std::string& realm,
                                  const std::string& access_token) {
    // One attempt only: the browser is waiting, and the name is not worth the delay of retries.
    qbo::RetryPolicy once;
    once.max_attempts = 1;
    qbo::Client client({env.api_host, realm, access_token}, transport, once);
    const qbo::Record info = client.get("CompanyInfo", realm);
    // A missing or non-string name gives an empty string. A failed request throws, which the
    // caller handles in the same way, by using the realm id.
    const auto name = info.data().find("CompanyName");
    return name != info.data().end() && name->is_string() ? name->get<std::string>() : "";
}

// Answers the browser's return from the authorize page. The order matters: the state comes first,
// so that an error, code or realm is looked at only for a connect begun here, and tokens are
// requested only after all of them have been checked.
void Service::connect_finish(const httplib::Request& req, httplib::Response& res) {
    const std::string state = req.get_param_value("state");
    const std::int64_t now = now_seconds();
    std::optional<PendingConnect> pending;
    try {
        // An empty or overlong state leaves pending unset without a query to the database. The
        // states issued here are 32 characters.
        if (!state.empty() && state.size() <= 128) pending = store_.take_state(state, now);
    } catch (const StoreError&) {
        return fail_page(res, 503, "Service unavailable",
                         "The connect service cannot reach its database. " + std::string(START_AGAIN));
    }
    if (!pending)
        return fail_page(res, 400, "Connection not known",
                         "This connection attempt is not known, was finished already, or has expired. " +
                             std::string(START_AGAIN));
    const std::string error = req.get_param_value("error");
    if (!error.empty()) {
        // A refusal by the user gets a page of its own that does not call it a failure; other
        // error values are shown, cut to 64 characters.
        if (error == "access_denied")
            return fail_page(res, 403, "Connection cancelled",
                             "You did not allow varmo to connect to the company, so nothing was connected. Press "
                             "Ctrl-C in varmo; run the connect again when you want to.");
        return fail_page(res, 400, "Connection failed",
                         "Intuit did not authorise the connection (" + error.substr(0, 64) + "). " + START_AGAIN);
    }
    const std::string code = req.get_param_value("code");
    const std::string realm = req.get_param_value("realmId");
    if (code.empty() || code.size() > MAX_CODE || !is_realm_id(realm))
        return fail_page(res, 400, "Connection failed",
                         "Intuit's answer lacks a valid authorisation code or company. " + std::string(START_AGAIN));
    // Looked up by the name stored with the state, not by this request's host, so the code is
    // exchanged with the credentials of the environment that asked for it. The name can be gone if
    // the settings changed in between.
    const Environment* env = nullptr;
    for (const Environment& candidate : settings_.environments)
        if (candidate.name == pending->environment) env = &candidate;
    if (!env)
        return fail_page(res, 400, "Connection failed",
                         "This connection was started for an environment this service no longer serves. " +
                             std::string(START_AGAIN));

    std::unique_ptr<wexlib::http::Transport> transport = transports_();
    intuit::OAuthConfig config;
    config.client_id = env->client_id;
    config.client_secret = env->client_secret;
    config.redirect_uri = env->redirect_uri();
    // An environment named development maps to sandbox; any other name maps to production.
    config.environment = env->name == "development" ? "sandbox" : "production";
    config.token_url = env->token_url;
    intuit::OAuthClient oauth(config, *transport);
    try {
        oauth.exchange_code(code, env->redirect_uri());
    } catch (const intuit::OAuthError& e) {
        // The status and Intuit's transaction id, for the operator; never the answer's text.
        log_.write(utc_time() + " " + request_id + " code exchange refused: HTTP " + std::to_string(e.status()) +
                   (e.intuit_tid().empty() ? "" : " intuit_tid " + loggable(e.intuit_tid())));
        // A status of 500 or more is a failure on Intuit's side and becomes 502 with advice to
        // wait. Lower ones mean that this code was refused, so the page advises starting again at
        // once.
        if (e.status() >= 500)
            return fail_page(res, 502, "Intuit is not available",
                             "Intuit's service failed (HTTP status " + std::to_string(e.status()) +
                                 ") while the connection was being made. Wait a few minutes, then " +
                                 "start the connection again from varmo (press Ctrl-C in varmo first).");
        return fail_page(res, 400, "Connection refused by Intuit",
                         "Intuit refused the authorisation (HTTP status " + std::to_string(e.status()) +
                             "); it may have expired or been used already. " + START_AGAIN);
    } catch (const wexlib::NetworkError&) {
        // Logged here because no HTTP status exists for this case; the access log's own line shows
        // only the 504 sent to the browser.
        log_.write(utc_time() + " " + request_id + " code exchange: no answer from Intuit");
        return fail_page(res, 504, "Intuit did not answer",
                         "Intuit's service did not answer in time. Wait a few minutes, then start the connection "
                         "again from varmo (press Ctrl-C in varmo first).");
    } catch (const wexlib::ServiceError&) {
        return fail_page(res, 502, "Connection failed",
                         "Intuit's answer held no access token. " + std::string(START_AGAIN));
    }

    // The name only labels the company in varmo: when CompanyInfo fails, the realm id stands
    // in rather than losing tokens that work.
    std::string name;
    try {
        name = company_name(*transport, *env, realm, oauth.access_token());
    } catch (const std::exception&) {
    }
    if (name.empty()) name = realm;
    // An absent or non-positive lifetime is replaced by one hour, so varmo is always given a
    // positive number.
    const long expires = oauth.expires_in() > 0 ? oauth.expires_in() : 3600;

    // Only connects begun with store_keys=1 leave a copy. The tokens are sealed with the storage
    // key before they reach the store, and when sealing yields nothing, nothing is kept.
    if (pending->store_keys) {
        const nlohmann::json kept = {{"access_token", oauth.access_token()},
                                     {"refresh_token", oauth.refresh_token()},
                                     {"expires", expires},
                                     {"realm_id", realm},
                                     {"kept_at", now}};
        const auto sealed = wexlib::encdec::encrypt(settings_.storage_key, kept.dump());
        try {
            if (sealed) store_.keep_tokens(realm, env->name, *sealed, now);
        } catch (const StoreError&) {
            // varmo still gets its tokens: keeping a copy here is the extra.
        }
    }
    // Goes to the user's own machine, at the port that was sealed in the token and stored with the
    // state; nothing in this request can change it. The tokens and the name are encoded; the realm
    // id has been checked to be digits only.
    res.set_redirect("http://127.0.0.1:" + std::to_string(pending->port) +
                     "/?access_token=" + wexlib::percent_encode(oauth.access_token()) + "&refresh_token=" +
                     wexlib::percent_encode(oauth.refresh_token()) + "&expires=" + std::to_string(expires) +
                     "&intuit_company_id=" + realm + "&name=" + wexlib::percent_encode(name));
}

int serve(const Settings& settings, Store& store, AccessLog& log, int grace_seconds) {
    std::unique_ptr<httplib::Server> server;
    if (settings.tls_certificate.empty())
        server = std::make_unique<httplib::Server>();
    else
        server =
            std::make_unique<httplib::SSLServer>(settings.tls_certificate.c_str(), settings.tls_private_key.c_str());
    // Mainly for the TLS case, where the constructor cannot throw for a bad certificate or key but
    // leaves the server invalid.
    if (!server->is_valid()) {
        std::fprintf(stderr, "varmo-connect: the TLS certificate %s or its key %s cannot be used\n",
                     settings.tls_certificate.c_str(), settings.tls_private_key.c_str());
        return 2;
    }
    Service service(settings, store, log);
    service.install(*server);

    // The signals are taken by one thread, never by a handler inside the server's threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Has to come before any thread is started: new threads inherit the mask, so neither signal is
    // delivered to a pool thread, and sigtimedwait needs them blocked. SIGPIPE is ignored so that
    // writing to a closed connection fails with an error instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The library listens with a backlog of 5: a crowd of connects would wait out SYN
    // retransmissions. The listening socket is noted as it is made and given a real backlog.
    int listening = -1;
    server->set_socket_options([&listening](socket_t sock) {
        // Setting a callback replaces the library's own, so its defaults are applied here
        // explicitly.
        httplib::default_socket_options(sock);
        listening = sock;
    });
    // Port 0 has the system pick one (tests).
    int port = settings.listen_port;
    if (port == 0)
        port = server->bind_to_any_port(settings.listen_address);
    else if (!server->bind_to_port(settings.listen_address, port))
        port = -1;
    // Both ways of binding report failure as a port that is not positive. No thread has been
    // started yet, so returning here leaves nothing to join.
    if (port <= 0) {
        std::fprintf(stderr, "varmo-connect: cannot listen on %s port %d\n", settings.listen_address.c_str(),
                     settings.listen_port);
        return 2;
    }
    // Calling listen again on a socket that already listens only changes its backlog.
    if (listening >= 0) ::listen(listening, SOMAXCONN);
    std::atomic<bool> listening_ended {false};
    std::thread waiter([&] {
        // Looks every 200 ms whether the server ended by itself (it failed to accept).
        int signal = -1;
        const timespec look {0, 200'000'000};
        // sigtimedwait returns -1 when the 200 ms pass without a signal, and the loop then looks
        // at the flag again. It ends with a signal number, or with -1 when the server stopped by
        // itself, in which case nothing is left to stop.
        while (!listening_ended && (signal = sigtimedwait(&signals, nullptr, &look)) < 0) {
        }
        if (signal < 0) return;
        log.write(utc_time() + " stopping on signal " + std::to_string(signal));
        // Requests in flight finish; whatever is still running after the grace ends with the process.
        std::thread([grace_seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(grace_seconds));
            std::fprintf(stderr, "varmo-connect: requests still running after %d s; stopping anyway\n", grace_seconds);
            std::_Exit(1);
        }).detach();
        server->stop();
    });
    std::fprintf(stdout, "varmo-connect listening on %s port %d\n", settings.listen_address.c_str(), port);
    std::fflush(stdout);
    // Blocks for the life of the service; the waiter's stop() or a failure to accept makes it
    // return.
    server->listen_after_bind();
    // listen_after_bind returned: the listening socket is closed; the pool finished its work.
    listening_ended = true;
    // The waiter uses locals of this function by reference, so it must have ended before they go.
    // The flag set above lets it finish within about 200 ms if no signal came.
    waiter.join();
    return 0;
}

} // namespace connect_service
