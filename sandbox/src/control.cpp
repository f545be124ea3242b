// The controls under /_sandbox/ (failures, latency, tokens, reset, files, the request log)
// and the hooks that apply them to every other request.

#include "sandbox.hpp"

#include "wexlib/encdec.hpp"
#include "wexlib/text_util.hpp"

#include <chrono>
#include <thread>

namespace sandbox {

namespace {

const char* JSON_TYPE = "application/json;charset=UTF-8";

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), JSON_TYPE);
}

// The answer a failure rule gives, built when it fires so that its times are current.
void fail_answer(const FailRule& rule, httplib::Response& res) {
    // The status comes from the rule alone; a preset affects it only through default_status when
    // the rule is made. A throttle rule with status 500 thus sends the throttle body with 500.
    int status = rule.status;
    std::string body = rule.body, type = rule.content_type.empty() ? JSON_TYPE : rule.content_type;
    std::string retry_after = rule.retry_after;
    // A body in the rule wins: the preset's text and its extra headers are then skipped. With
    // neither a body nor a known preset, the answer has an empty body.
    if (body.empty()) {
        if (rule.preset == "throttle") {
            Json b = gateway_fault_body("3001", "message=ThrottleExceeded; errorCode=003001; statusCode=429",
                                        "The request limit was reached.  Try again later", "SERVICE");
            b["fault"]["error"][0]["throttle_plan_name"] = "Default";
            body = b.dump();
            if (retry_after.empty()) retry_after = "1";
        } else if (rule.preset == "unauthorized") {
            body = gateway_fault_body("3200", "message=AuthenticationFailed; errorCode=003200; statusCode=401",
                                      "Token expired", "AUTHENTICATION")
                       .dump();
            res.set_header("WWW-Authenticate", "Bearer realm=\"Intuit\", error=\"invalid_token\"");
        } else if (rule.preset == "forbidden") {
            body = gateway_fault_body("3100", "message=AuthorizationFailed; errorCode=003100; statusCode=403",
                                      "The access token does not have sufficient scope", "SERVICE")
                       .dump();
        } else if (rule.preset == "system_fault") {
            body = fault_body("10000", "An application error has occurred while processing your request",
                              "System Failure Error: An unexpected error occurred while accessing or saving "
                              "your data. Please wait a few minutes and try again.",
                              "", "SystemFault")
                       .dump();
        } else if (rule.preset == "unavailable") {
            body = "<html><body><h2>Service Unavailable</h2></body></html>";
            type = "text/html";
        } else if (rule.preset == "fault") {
            body = fault_body(rule.fault_code.empty() ? "6000" : rule.fault_code,
                              rule.message.empty()
                                  ? "A business validation error has occurred while processing your request"
                                  : rule.message,
                              rule.detail.empty() ? "Business Validation Error: injected by the sandbox" : rule.detail)
                       .dump();
        }
    }
    if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
    res.status = status;
    res.set_content(body, type);
}

// Used when a rule names no status. 500 covers system_fault, an empty preset and names not listed.
int default_status(const std::string& preset) {
    if (preset == "throttle") return 429;
    if (preset == "unauthorized") return 401;
    if (preset == "forbidden") return 403;
    if (preset == "unavailable") return 503;
    if (preset == "fault") return 400;
    return 500;
}

// Keeps the scheme and hides the rest: of Bearer abc, only the word Bearer and the blank remain
// before the asterisks. A value without a blank is hidden whole.
std::string masked(const std::string& value) {
    const auto space = value.find(' ');
    return (space == std::string::npos ? "" : value.substr(0, space + 1)) + "***";
}

} // namespace

// Applies latency first and failure rules second, so an injected failure is delayed too. Handled
// ends the request with the answer set here; Unhandled lets normal routing go on. Controls pass
// untouched, or a rule for / would also block the call that removes it.
httplib::Server::HandlerResponse Sandbox::before_routing(const Req& req, Res& res) {
    if (starts_with(req.path, "/_sandbox/")) return httplib::Server::HandlerResponse::Unhandled;
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Delays do not add up; the largest matching one counts. With 100 for / and 250 for /v3/,
        // a /v3/ request waits 250 ms.
        for (const auto& [prefix, ms] : latency_ms_)
            if (starts_with(req.path, prefix)) delay = std::max(delay, ms);
    }
    // mu_ is released before the sleep, so one slow request does not hold up the others or the
    // controls.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = fail_rules_.begin(); it != fail_rules_.end(); ++it) {
        if (!starts_with(req.path, it->path_prefix) || (!it->method.empty() && it->method != req.method)) continue;
        // A rule still waiting uses up one match and leaves the request to the later rules. With
        // after 2 and count 1, it lets two matching requests go by, fails the third and is gone.
        if (it->after > 0) {
            --it->after;
            continue;
        }
        fail_answer(*it, res);
        // The answer is built before this, since erasing destroys the rule and invalidates the
        // iterator; the return must follow at once.
        if (--it->remaining <= 0) fail_rules_.erase(it);
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

// Builds the entry without a lock and takes mu_ only to append it. Controls are left out, so
// reading the log does not add to it.
void Sandbox::log_request(const Req& req, const Res& res) {
    if (starts_with(req.path, "/_sandbox/")) return;
    const auto q = req.target.find('?');
    const std::string raw = q == std::string::npos ? "" : req.target.substr(q + 1);
    Json query = Json::object();
    for (const auto& [k, v] : parse_form(raw))
        if (!query.contains(k)) query[k] = v;
    Json headers = Json::object();
    for (const auto& [k, v] : req.headers) {
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
        // The log can be read through the requests control, so the Authorization value is masked
        // before it is stored.
        const std::string value = iequals(k, "Authorization") ? masked(v) : v;
        if (headers.contains(k))
            headers[k] = headers[k].get<std::string>() + ", " + value;
        else
            headers[k] = value;
    }
    // dump throws on text that is not UTF-8, so such a body is replaced by a marker; otherwise the
    // log could not be served later.
    Json entry = {
        {"method", req.method}, {"path", req.path},
        {"query_string", raw},  {"query", query},
        {"headers", headers},   {"body", wexlib::is_valid_utf8(req.body) ? req.body : std::string("(not UTF-8)")},
        {"status", res.status}, {"time", iso_time_millis(now_millis())}};
    std::lock_guard<std::mutex> lock(mu_);
    request_log_.push_back(entry);
}

// The caller must hold mu_, since the rules and latencies are cleared here without locking it. The
// order is therefore mu_ before store_mu_, and code taking both the other way round could
// deadlock. Tokens and the request log are not cleared here.
void Sandbox::reset_data() {
    std::unique_lock<std::shared_mutex> store_lock(store_mu_);
    std::string error;
    store_.load(seed_, error);
    if (options_.records > 0) store_.generate(options_.records);
    fail_rules_.clear();
    latency_ms_.clear();
    replies_.clear();
}

// Reads the body, then goes through the controls by name and method, each returning its own
// answer. The path must begin with /_sandbox/, as that length is cut off untested.
void Sandbox::control(const Req& req, Res& res) {
    const std::string what = req.path.substr(std::string("/_sandbox/").size());
    Json body = Json::object();
    if (!req.body.empty()) {
        try {
            body = Json::parse(req.body);
        } catch (const Json::exception& e) {
            return reply(res, 400, {{"error", std::string("the body is not JSON: ") + e.what()}});
        }
        if (!body.is_object()) return reply(res, 400, {{"error", "the body must be a JSON object"}});
    }
    const auto params =
        parse_form(req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1));
    // value() throws when a member is present with the wrong type, such as a count given as text.
    // The catch below turns that into a 400, and a held lock is released on the way.
    try {
        if (what == "requests" && req.method == "GET") {
            const std::string prefix = form_value(params, "path_prefix");
            std::lock_guard<std::mutex> lock(mu_);
            Json out = Json::array();
            for (const Json& e : request_log_)
                if (starts_with(e["path"].get<std::string>(), prefix)) out.push_back(e);
            return reply(res, 200, out);
        }
        if ((what == "requests" && req.method == "DELETE") || (what == "requests/clear" && req.method == "POST")) {
            std::lock_guard<std::mutex> lock(mu_);
            request_log_ = Json::array();
            return reply(res, 200, {{"cleared", true}});
        }
        if (what == "fail" && req.method == "POST") {
            FailRule rule;
            // An empty object makes a rule that fails the next /v3/ request of any method once,
            // with status 500 and an empty body.
            rule.path_prefix = body.value("path_prefix", "/v3/");
            rule.method = body.value("method", "");
            rule.remaining = body.value("count", 1);
            rule.after = body.value("after", 0);
            rule.preset = body.value("preset", "");
            // The preset must be read first, since the default depends on it: throttle gives 429
            // unless the body names a status.
            rule.status = body.value("status", default_status(rule.preset));
            rule.body = body.value("body", "");
            rule.content_type = body.value("content_type", "");
            rule.retry_after = body.value("retry_after", "");
            rule.fault_code = body.value("fault_code", "");
            rule.message = body.value("message", "");
            rule.detail = body.value("detail", "");
            // before_routing counts down after it has answered, so a count of 0 would still fail
            // one request; it is refused here.
            if (rule.remaining < 1 || rule.after < 0 || rule.status < 100 || rule.status > 599)
                return reply(res, 400,
                             {{"error", "count must be at least 1, after at least 0 and status an HTTP status"}});
            std::lock_guard<std::mutex> lock(mu_);
            fail_rules_.push_back(rule);
            return reply(res, 200, {{"rules", fail_rules_.size()}});
        }
        if (what == "fail" && req.method == "DELETE") {
            std::lock_guard<std::mutex> lock(mu_);
            fail_rules_.clear();
            return reply(res, 200, {{"rules", 0}});
        }
        if (what == "latency" && req.method == "POST") {
            const int ms = body.value("ms", 0);
            const std::string prefix = body.value("path_prefix", "/");
            std::lock_guard<std::mutex> lock(mu_);
            // 0 or less removes the entry with exactly this prefix; a positive value replaces an
            // earlier one.
            if (ms > 0)
                latency_ms_[prefix] = ms;
            else
                latency_ms_.erase(prefix);
            return reply(res, 200, {{"path_prefix", prefix}, {"ms", ms}});
        }
        if (what == "expire_access_tokens" && req.method == "POST") {
            std::lock_guard<std::mutex> lock(mu_);
            return reply(res, 200, {{"expired", tokens_.expire_access(body.value("token", ""))}});
        }
        if (what == "revoke_refresh_tokens" && req.method == "POST") {
            std::lock_guard<std::mutex> lock(mu_);
            return reply(res, 200, {{"revoked", tokens_.revoke_refresh(body.value("token", ""))}});
        }
        if (what == "tokens" && req.method == "POST") {
            // mu_ guards the tokens, and also keeps the reset control from reloading the store
            // while the realm and name are read.
            std::lock_guard<std::mutex> lock(mu_);
            const IssuedTokens t = tokens_.issue(store_.realm());
            return reply(res, 200,
                         {{"access_token", t.access_token},
                          {"refresh_token", t.refresh_token},
                          {"realm", t.realm},
                          {"name", store_.company_name()}});
        }
        if (what == "reset" && req.method == "POST") {
            // reset_data relies on this lock and must not take mu_ itself, because a std::mutex
            // cannot be locked twice by one thread.
            std::lock_guard<std::mutex> lock(mu_);
            reset_data();
            return reply(res, 200, {{"reset", true}});
        }
        if (what == "install" && req.method == "GET") return reply(res, 200, install_settings());
        if (what == "write_install" && req.method == "POST") {
            std::string error;
            const std::string path = body.value("path", "");
            // An empty path is refused before write_install runs, so error is still empty then and
            // a fixed text is sent.
            if (path.empty() || !write_install(path, error))
                return reply(res, 400, {{"error", path.empty() ? "path is required" : error}});
            return reply(res, 200, {{"path", path}});
        }
        if (what == "write_config" && req.method == "POST") {
            std::string error;
            Json tokens;
            const std::string dir = body.value("dir", "");
            if (dir.empty() || !write_config(dir, error, tokens))
                return reply(res, 400, {{"error", dir.empty() ? "dir is required" : error}});
            return reply(res, 200, tokens);
        }
        if (what == "port_token" && req.method == "GET") {
            const std::string port = form_value(params, "port");
            // When confuse yields no value, cli is an empty string and the status stays 200.
            return reply(res, 200, {{"cli", wexlib::encdec::confuse(port_token_key_, port).value_or("")}});
        }
        if (what == "stored_keys" && req.method == "GET") {
            std::lock_guard<std::mutex> lock(mu_);
            return reply(res, 200, stored_keys_);
        }
    } catch (const Json::exception& e) {
        return reply(res, 400, {{"error", std::string("bad member type: ") + e.what()}});
    }
    // Reached by an unknown name and also by a known one with the wrong method, such as GET on
    // fail.
    reply(res, 404, {{"error", "no such control: " + req.method + " " + req.path}});
}

} // namespace sandbox
