// varmo-connect as it runs for real: the whole connect with varmo and headless Chromium (plain
// and https), two instances on one PostgreSQL database, the hostile and faulty answers, many
// connects at once, the settings check, and no secret in any log.

#include "deployment.hpp"
#include "e2e/company_support.hpp"
#include "postgres_cluster.hpp"
#include "store.hpp"

#include <sys/resource.h>

#include <fstream>
#include <regex>

namespace {

using namespace connect_test;
using e2e::run_varmo;
using e2e::RunResult;

const std::string REALM = SandboxProcess::realm();
const std::string LOOPBACK = "http://127.0.0.1:40001/?";

// Where a finished connect sends the browser: varmo's loopback callback with the five members.
void expect_callback(const httplib::Result& r, Deployment& d) {
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302) << r->body;
    const std::string to = r->get_header_value("Location");
    EXPECT_EQ(to.rfind(LOOPBACK, 0), 0u) << to;
    for (const char* member : {"access_token", "refresh_token", "expires", "intuit_company_id", "name"})
        EXPECT_FALSE(query_value(to, member).empty()) << member << " in " << to;
    EXPECT_EQ(query_value(to, "intuit_company_id"), REALM);
    EXPECT_EQ(query_value(to, "expires"), "3600");
    d.secret(query_value(to, "access_token"));
    d.secret(query_value(to, "refresh_token"));
}

// Every page and redirect: nothing cached, no Referer passed on, nothing loaded from elsewhere.
void expect_guarded(const httplib::Result& r) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r->get_header_value("Content-Security-Policy").rfind("default-src 'none'", 0), 0u);
    EXPECT_FALSE(r->get_header_value("X-Request-Id").empty());
}

// quickstart -> Chromium -> varmo-connect -> the sandbox's consent and token endpoint ->
// varmo-connect -> varmo's callback; then the tokens work for the next command.
TEST(ConnectService, QuickStartThroughVarmoConnectWithHeadlessChromium) {
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        Deployment d({.tls = tls});
        auto env = d.varmo_env();
        env["BROWSER"] = e2e::chromium_standin();
        // The browser trusts the test's certificate by its key, and nothing else changes.
        if (tls) env["CHROMIUM_FLAGS"] = "--ignore-certificate-errors-spki-list=" + d.spki();
        RunResult r = run_varmo({"quickstart"}, {.cwd = d.work.path(), .env = env, .timeout_seconds = 120});
        ASSERT_EQ(r.status, 0) << r.err << d.access_log();
        EXPECT_EQ(e2e::lines(r.out).back(), "You are now ready to use varmo");
        const Json company = Json::parse(d.work.read(REALM + ".json").value_or("{}"));
        EXPECT_EQ(company.value("intuit_company_id", ""), REALM);
        RunResult select = run_varmo({"select", "customer"}, {.cwd = d.work.path(), .env = d.varmo_env()});
        EXPECT_EQ(select.status, 0) << select.err;
        EXPECT_GT(e2e::lines(select.out).size(), 1u);
        d.secret(company.value("access_token", ""));
        d.secret(company.value("refresh_token", ""));
        EXPECT_NE(d.access_log().find("GET /varmo/app/oauth/both_req2 302"), std::string::npos) << d.access_log();
        // The sandbox played Intuit only: its own connect stand-in saw nothing.
        EXPECT_EQ(d.sandbox().request_log("/varmo/").size(), 0u);
        EXPECT_EQ(d.leaked(), std::vector<std::string> {});
    }
}

// The connect request and Intuit's answer, as anyone may send them; each refused one shows a
// page that says what happened and never reaches varmo's port.
TEST(ConnectService, HostileAndFaultyRequestsAreRefusedWithAPage) {
    Deployment d;
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    struct Start {
        const char* what;
        std::string cli;
        const char* says;
    };
    const Start starts[] = {
        {"forged port token", d.cli("40001", {}, wexlib::encdec::gen_key()), "could not be opened"},
        {"old port token", d.cli("40001", now - 3600), "too old"},
        {"token from the future", d.cli("40001", now + 3600), "too old"},
        {"port 80", d.cli("80"), "could not be opened"},
        {"port 0", d.cli("0"), "could not be opened"},
        {"no token", "", "could not be opened"},
        {"garbage", std::string(600, 'A'), "could not be opened"},
    };
    for (const Start& s : starts) {
        auto r = d.get("/varmo/app/oauth/both_req1?cli=" + s.cli);
        ASSERT_TRUE(r) << s.what;
        EXPECT_EQ(r->status, 400) << s.what;
        EXPECT_NE(r->body.find(s.says), std::string::npos) << s.what << ": " << r->body;
        EXPECT_NE(r->body.find("start the connection again from varmo"), std::string::npos) << s.what;
        expect_guarded(r);
    }

    // A good start is the baseline the finishing cases break.
    const std::string good = d.callback_target(d.cli("40001"));
    auto done = d.get(good);
    expect_callback(done, d);
    expect_guarded(done);
    auto replayed = d.get(good);
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->status, 400);
    EXPECT_NE(replayed->body.find("not known, was finished already, or has expired"), std::string::npos);

    struct Finish {
        const char* what;
        std::function<std::string(const std::string& target)> change; // the target sent
        std::function<void()> intuit;                                 // what the token endpoint does
        int status;
        const char* says;
    };
    const auto state_of = [](const std::string& t) { return query_value(t, "state"); };
    const Finish finishes[] = {
        {"unknown state",
         [](const std::string& t) { return std::regex_replace(t, std::regex("state=[^&]+"), "state=x"); },
         {},
         400,
         "not known"},
        {"denied consent",
         [&](const std::string& t) { return "/varmo/app/oauth/both_req2?error=access_denied&state=" + state_of(t); },
         {},
         403,
         "did not allow varmo"},
        {"missing code",
         [](const std::string& t) { return std::regex_replace(t, std::regex("code=[^&]+&"), ""); },
         {},
         400,
         "lacks a valid authorisation code"},
        {"huge code",
         [](const std::string& t) {
             return std::regex_replace(t, std::regex("code=[^&]+"), "code=" + std::string(5000, 'C'));
         },
         {},
         400,
         "lacks a valid authorisation code"},
        {"invalid_grant", [](const std::string& t) { return t; },
         [&] { d.sandbox().fail_next("/oauth2/v1/tokens/bearer", 400, R"({"error":"invalid_grant"})"); }, 400,
         "Intuit refused the authorisation"},
        {"Intuit 500", [](const std::string& t) { return t; },
         [&] { d.sandbox().fail_next("/oauth2/v1/tokens/bearer", 500, R"({"error":"server_error"})"); }, 502,
         "Intuit&#39;s service failed (HTTP status 500)"},
        {"Intuit never answers", [](const std::string& t) { return t; },
         [&] { d.sandbox().set_latency(15000, "/oauth2/v1/tokens/bearer"); }, 504, "did not answer in time"},
    };
    for (const Finish& f : finishes) {
        const std::string target = d.callback_target(d.cli("40001"));
        if (f.intuit) f.intuit();
        auto r = d.get(f.change(target));
        d.sandbox().set_latency(0);
        d.sandbox().clear_failures();
        ASSERT_TRUE(r) << f.what;
        EXPECT_EQ(r->status, f.status) << f.what << ": " << r->body;
        EXPECT_NE(r->body.find(f.says), std::string::npos) << f.what << ": " << r->body;
        EXPECT_FALSE(r->has_header("Location")) << f.what;
        // The state is spent either way: the same answer again is refused as not known. A
        // wrong state spends none.
        auto again = d.get(target);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, state_of(f.change(target)) == state_of(target) ? 400 : 302) << f.what;
        if (again->status == 302) expect_callback(again, d);
    }
    EXPECT_EQ(d.leaked(), std::vector<std::string> {});
    // Every line of the access log: time, method, path without a query, status, duration, id;
    // or the time, the id and why Intuit's answer failed (its status, never its text).
    const std::regex line(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (GET /[a-z0-9_/]+ \d{3} [0-9.]+ms [A-Za-z0-9_-]{12})"
        R"(|[A-Za-z0-9_-]{12} code exchange( refused: HTTP \d{3}( intuit_tid \S+)?|: no answer from Intuit)))");
    for (const std::string& l : e2e::lines(d.access_log()))
        EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST(ConnectService, AnExpiredStateIsRefused) {
    Deployment d({.state_lifetime_seconds = 1});
    const std::string target = d.callback_target(d.cli("40001"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto r = d.get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("has expired"), std::string::npos) << r->body;
}

// store_keys=1 keeps the tokens sealed with the storage key; `kept list` shows the realm and
// the time, never a token.
TEST(ConnectService, KeptTokensAreSealedAndListedWithoutTokens) {
    Deployment d;
    auto r = d.get(d.callback_target(d.cli("40001"), true));
    expect_callback(r, d);
    const std::string access = query_value(r->get_header_value("Location"), "access_token");
    RunResult listed =
        test_support::run_program(VARMO_CONNECT_BIN, {"--settings", d.settings_file(), "kept", "list"}, {});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(std::regex_match(listed.out, std::regex(REALM + "\tproduction\t\\d{4}-\\d\\d-\\d\\dT[0-9:]{8}Z\n")))
        << listed.out;
    EXPECT_EQ(listed.out.find(access), std::string::npos);
    auto store = connect_service::open_store(d.database());
    const auto sealed = store->kept_tokens(REALM);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find(access), std::string::npos);
    const auto opened = wexlib::encdec::decrypt(d.storage_key(), *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Json::parse(*opened)["access_token"], access);
    // Without store_keys nothing more is kept.
    expect_callback(d.get(d.callback_target(d.cli("40001"))), d);
    EXPECT_EQ(store->kept().size(), 1u);
}

// Two instances behind one public URL share a PostgreSQL database: a connect started on one
// finishes on the other, and only once.
TEST(ConnectService, TwoInstancesOnOnePostgresDatabase) {
    if (PostgresCluster::bin_dir().empty())
        GTEST_SKIP() << "PostgreSQL is not installed (scripts/install-deps --test installs it)";
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.ok()) << cluster.why();
    Deployment d({.database = cluster.url(), .instances = 2});
    const std::string target = d.callback_target(d.cli("40001"));
    expect_callback(d.get(target, 1), d);
    auto again = d.get(target, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    auto health = d.get("/healthz", 1);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// A thousand connect requests at once are all answered, with the service's memory bounded by
// its thread pool rather than by the crowd (the figure goes in bench/README.md).
TEST(ConnectService, AThousandConcurrentStartsAreAllAnswered) {
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 1200) GTEST_SKIP() << "too few file descriptors";
    Deployment d;
    const std::string request = "GET /varmo/app/oauth/both_req1?cli=" + d.cli("40001") +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const int port = std::stoi(d.public_url().substr(d.public_url().rfind(':') + 1));
    std::vector<int> sockets;
    for (int i = 0; i < 1000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        sockets.push_back(fd);
    }
    int redirected = 0;
    for (int fd : sockets) {
        std::string answer;
        char buffer[4096];
        timeval wait {30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        if (answer.rfind("HTTP/1.1 302", 0) == 0) ++redirected;
    }
    EXPECT_EQ(redirected, 1000);
    std::ifstream status("/proc/" + std::to_string(d.instance().pid()) + "/status");
    long peak_kib = 0;
    for (std::string l; std::getline(status, l);)
        if (l.rfind("VmHWM:", 0) == 0) peak_kib = std::stol(l.substr(6));
    std::printf("varmo-connect peak resident memory after 1000 concurrent starts: %ld KiB\n", peak_kib);
    EXPECT_LT(peak_kib, 256 * 1024) << "a generous bound: the pool has 8 threads";
}

// The settings are checked at start with a message naming the setting and the file; a secret
// is never printed, whatever is wrong.
TEST(ConnectService, SettingsAreCheckedAtStart) {
    TempDir dir("varmo-connect-settings");
    const std::string key = wexlib::encdec::gen_key(), storage = wexlib::encdec::gen_key();
    const Json good = {{"public_url", "https://connect.example.com"},
                       {"port_token_key", key},
                       {"storage_key", storage},
                       {"database", (dir.path() / "c.db").string()},
                       {"production", {{"client_id", "id"}, {"client_secret", "s3cr3t-value"}}}};
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* message; // "" for a good file
    };
    const Case cases[] = {
        {"good", [](Json&) {}, ""},
        {"plain http", [](Json& s) { s["public_url"] = "http://connect.example.com"; }, "Setting public_url in"},
        {"with a path", [](Json& s) { s["public_url"] = "https://connect.example.com/x"; }, "Setting public_url in"},
        {"short key", [](Json& s) { s["port_token_key"] = "abc"; }, "Setting port_token_key in"},
        {"same keys", [&](Json& s) { s["storage_key"] = key; }, "Setting storage_key in"},
        {"no credentials", [](Json& s) { s.erase("production"); }, "Setting development or production in"},
        {"no secret", [](Json& s) { s["production"].erase("client_secret"); }, "is not valid: production"},
        {"unknown member", [](Json& s) { s["colour"] = "red"; }, "is not valid: the top level"},
        {"bad database", [](Json& s) { s["database"] = "/nonexistent-dir/x/c.db"; }, "(setting database in"},
        {"unusable certificate",
         [&](Json& s) {
             s["tls_certificate"] = dir.write("cert.pem", "not a certificate").string();
             s["tls_private_key"] = dir.write("key.pem", "not a key").string();
         },
         "Setting tls_certificate or tls_private_key in"},
        {"half of TLS", [&](Json& s) { s["tls_certificate"] = "/etc/hostname"; }, "Setting tls_private_key in"},
        {"http token URL", [](Json& s) { s["production"]["token_url"] = "http://oauth.example.com/t"; },
         "Setting production.token_url in"},
    };
    for (const Case& c : cases) {
        Json s = good;
        c.change(s);
        const auto file = dir.write("settings.json", s.dump());
        RunResult r = test_support::run_program(VARMO_CONNECT_BIN, {"--settings", file.string(), "--check"}, {});
        if (*c.message == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("are valid"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.status, 0) << c.what;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
            EXPECT_NE(r.err.find(file.string()), std::string::npos) << c.what << ": " << r.err;
        }
        for (const std::string& secret : {key, storage, std::string("s3cr3t-value")})
            EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << c.what;
    }
}

// SIGTERM lets a request in flight finish, then the service ends.
TEST(ConnectService, SigtermFinishesTheRequestInFlight) {
    Deployment d;
    const std::string target = d.callback_target(d.cli("40001"));
    d.sandbox().set_latency(1000, "/oauth2/v1/tokens/bearer");
    std::thread finishing([&] { expect_callback(d.get(target), d); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    d.instance().signal(SIGTERM);
    finishing.join();
    RunResult ended = d.instance().finish(std::chrono::seconds(15));
    EXPECT_EQ(ended.status, 0) << ended.err;
}

} // namespace
