/*
 * Sets up the local HTTP server and writes the files that point a client at it. init must run
 * first: it loads the seed into the store, settles the credentials and registers the handlers.
 * bind comes next, since base_url, and through it install_settings and write_install, is built
 * from the port bind stores; listen then blocks until stop is called from another thread. Requests
 * run on a thread pool and reach the handlers through the table built in routes, with one hook
 * before routing and one after.
 */
#include "sandbox.hpp"

#include <algorithm>
#include <thread>

#include "wexlib/encdec.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#ifndef VARMO_SANDBOX_SEED
#define VARMO_SANDBOX_SEED "data/seed.json"
#endif

namespace sandbox {

namespace {

// The inner block closes the stream before the mode is changed. With owner_only false the file
// keeps the mode it was created with, as varmo.json does.
bool write_owner_only(const std::string& path, const std::string& text, bool owner_only, std::string& error) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The flush pushes buffered bytes out here, so a failure such as a full disk is reported;
        // left to the destructor it would go unnoticed.
        if (!out || !(out << text) || !out.flush()) {
            error = "cannot write " + path;
            return false;
        }
    }
    // The files hold secrets (credentials, tokens), so only their owner may read them.
    if (owner_only && chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        error = "cannot make " + path + " owner-only";
        return false;
    }
    return true;
}

// localtime_r fills a tm of the caller's own, where localtime would share one buffer between
// threads.
std::string local_minute_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

} // namespace

// The macro can be set by the build; the fallback is relative, so it depends on the working
// directory.
std::string default_seed_path() { return VARMO_SANDBOX_SEED; }

Sandbox::Sandbox(Options options) : options_(std::move(options)) {}

bool Sandbox::init(std::string& error) {
    const std::string path = options_.seed_file.empty() ? default_seed_path() : options_.seed_file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the seed file " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        seed_ = Json::parse(text.str());
    } catch (const Json::parse_error& e) {
        error = "the seed file " + path + " is not JSON: " + e.what();
        return false;
    }
    // load puts its reason into error, and the next line puts the path in front of it.
    if (!store_.load(seed_, error)) {
        error = "the seed file " + path + ": " + error;
        return false;
    }
    // Runs after load, because generated records continue the ids and document numbers found in
    // the seed.
    if (options_.records > 0) store_.generate(options_.records);
    client_id_ = options_.client_id.empty() ? "AB" + random_alnum(48) : options_.client_id;
    client_secret_ = options_.client_secret.empty() ? random_alnum(40) : options_.client_secret;
    port_token_key_ = options_.port_token_key.empty() ? wexlib::encdec::gen_key() : options_.port_token_key;
    routes();
    return true;
}

// Port 0 lets the system choose, and the chosen number is kept in port_ for base_url.
bool Sandbox::bind() {
    if (options_.port == 0) {
        port_ = server_.bind_to_any_port("127.0.0.1");
        return port_ > 0;
    }
    port_ = options_.port;
    return server_.bind_to_port("127.0.0.1", port_);
}

void Sandbox::listen() { server_.listen_after_bind(); }

void Sandbox::stop() { server_.stop(); }

std::string Sandbox::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

Json Sandbox::install_settings() const {
    const std::string base = base_url();
    const Json env = {{"client_id", client_id_},
                      {"client_secret", client_secret_},
                      {"connect_host", base},
                      {"api_host", base},
                      {"token_url", base + "/oauth2/v1/tokens/bearer"},
                      {"userinfo_url", base + "/v1/openid_connect/userinfo"}};
    // Both environments hold the same addresses, so either setting leads to this server.
    return Json {{"port_token_key", port_token_key_}, {"development", env}, {"production", env}};
}

bool Sandbox::write_install(const std::string& path, std::string& error) const {
    return write_owner_only(path, install_settings().dump(2, ' ', true), true, error);
}

bool Sandbox::write_config(const std::string& dir, std::string& error, Json& tokens) {
    IssuedTokens issued;
    std::string name;
    {
        // mu_ guards the token store. It covers just the issuing and the company name, and is
        // released before the slower file writes.
        std::lock_guard<std::mutex> lock(mu_);
        issued = tokens_.issue(store_.realm());
        name = store_.company_name();
    }
    const Json global = {{"company", issued.realm},
                         {"fields", "essential"},
                         {"format", "tsv"},
                         {"logfile", "varmo.log"},
                         {"loglevel", "info"}};
    const Json company = {{"access_token", issued.access_token},
                          {"refresh_token", issued.refresh_token},
                          {"expires", std::to_string(ACCESS_TOKEN_LIFETIME)},
                          {"last_refresh_time", local_minute_now()},
                          {"name", name},
                          {"intuit_company_id", issued.realm}};
    // The company file is not tried when the first write fails, and tokens is filled after both
    // have succeeded.
    if (!write_owner_only(dir + "/varmo.json", global.dump(2, ' ', true), false, error) ||
        !write_owner_only(dir + "/" + issued.realm + ".json", company.dump(2, ' ', true), true, error))
        return false;
    tokens = {{"access_token", issued.access_token}, {"refresh_token", issued.refresh_token}, {"realm", issued.realm}};
    return true;
}

void Sandbox::routes() {
    // Requests are served concurrently, one thread each, as the real service serves them: a
    // benchmark measures the client, not a queue in front of a single thread.
    server_.new_task_queue = [] {
        // hardware_concurrency may return 0, so 8 is the floor: 4 cores give 8 threads, 16 give
        // 16. httplib takes ownership of the pool.
        return new httplib::ThreadPool(std::max<std::size_t>(8, std::thread::hardware_concurrency()));
    };
    server_.set_pre_routing_handler([this](const Req& req, Res& res) { return before_routing(req, res); });
    // The log entry is made before the answer is written, so that a client that has its
    // answer finds its request in the log.
    server_.set_post_routing_handler([this](const Req& req, Res& res) {
        if (!starts_with(req.path, "/_sandbox/"))
            res.set_header("intuit_tid", "1-" + random_hex(8) + "-" + random_hex(24));
        log_request(req, res);
    });

    // Turns a member function into the callable httplib expects. It captures this, so the Sandbox
    // must outlive the serving.
    auto bind = [this](void (Sandbox::*handler)(const Req&, Res&)) {
        return [this, handler](const Req& req, Res& res) { (this->*handler)(req, res); };
    };
    // httplib matches a pattern against the whole path, so "/connect/oauth2" below does not take
    // requests for "/connect/oauth2/approve".
    server_.Get(R"(/v3/company/.*)", bind(&Sandbox::api));
    server_.Post(R"(/v3/company/.*)", bind(&Sandbox::api));
    server_.Get("/connect/oauth2", bind(&Sandbox::authorize));
    server_.Get("/connect/oauth2/approve", [this](const Req& req, Res& res) { consent_answer(req, res, true); });
    server_.Get("/connect/oauth2/deny", [this](const Req& req, Res& res) { consent_answer(req, res, false); });
    server_.Post("/oauth2/v1/tokens/bearer", bind(&Sandbox::token_endpoint));
    server_.Post("/v2/oauth2/tokens/revoke", bind(&Sandbox::revoke_endpoint));
    server_.Get("/v1/openid_connect/userinfo", bind(&Sandbox::userinfo));
    server_.Get(R"(/\.well-known/openid_(sandbox_)?configuration/?)", bind(&Sandbox::discovery));
    server_.Get("/varmo/app/oauth/both_req1", bind(&Sandbox::connect_start));
    server_.Get("/varmo/app/oauth/both_req2", bind(&Sandbox::connect_finish));
    server_.Get(R"(/_sandbox/.*)", bind(&Sandbox::control));
    server_.Post(R"(/_sandbox/.*)", bind(&Sandbox::control));
    server_.Delete(R"(/_sandbox/.*)", bind(&Sandbox::control));
}

} // namespace sandbox
