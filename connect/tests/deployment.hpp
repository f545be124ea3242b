#pragma once
// varmo-connect deployed for a test as an operator runs it: the real program with a settings
// file, in front of varmo-sandbox playing Intuit's identity service and API, with varmo's
// installation settings pointing connect_host at it. The driver methods walk a connect the
// way the browser does, one redirect at a time, and remember every secret they saw so that a
// test can look for them in the logs.

#include "e2e/harness.hpp"
#include "e2e/sandbox_fixture.hpp"
#include "wexlib/encdec.hpp"
#include "wexlib/text_util.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>

namespace connect_test {

using e2e::SandboxProcess;
using Json = nlohmann::ordered_json;
using test_support::BackgroundProcess;
using test_support::TempDir;

inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    ::close(fd);
    return ntohs(addr.sin_port);
}

/// The value of name in a URL's query (percent-decoded), "" when absent.
inline std::string query_value(const std::string& url, const std::string& name) {
    const auto q = url.find('?');
    if (q == std::string::npos) return "";
    httplib::Params params;
    httplib::detail::parse_query_text(url.substr(q + 1), params);
    const auto it = params.find(name);
    return it == params.end() ? "" : it->second;
}

/// The path and query of a URL (what a client sends as its target), the query encoded again:
/// httplib hands the Location header over decoded.
inline std::string target_of(const std::string& url) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos) return "/";
    const auto q = url.find('?', slash);
    if (q == std::string::npos) return url.substr(slash);
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t at = q + 1;
    while (at <= url.size()) {
        size_t end = url.find('&', at);
        if (end == std::string::npos) end = url.size();
        const std::string pair = url.substr(at, end - at);
        const auto eq = pair.find('=');
        if (!pair.empty()) pairs.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
        at = end + 1;
    }
    std::string out = url.substr(slash, q - slash) + "?";
    for (size_t i = 0; i < pairs.size(); ++i)
        out += (i ? "&" : "") + wexlib::percent_encode(pairs[i].first) + "=" + wexlib::percent_encode(pairs[i].second);
    return out;
}

struct Options {
    bool tls = false;
    std::string database = {}; // empty: SQLite in the deployment's directory
    int instances = 1;
    long state_lifetime_seconds = 600;
    std::vector<std::string> sandbox_args = {"--auto-approve"};
};

class Deployment {
public:
    explicit Deployment(Options o = {})
        : options_(std::move(o)), port_token_key_(wexlib::encdec::gen_key()), storage_key_(wexlib::encdec::gen_key()),
          client_secret_("secret-" + wexlib::encdec::gen_key().substr(0, 20)), ports_(make_ports(options_.instances)),
          public_url_(std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(ports_[0])),
          sandbox_(sandbox_arguments()) {
        secrets_ = {port_token_key_, storage_key_, client_secret_};
        if (options_.tls) make_certificate();
        for (size_t i = 0; i < ports_.size(); ++i) {
            const std::string file = (dir_.path() / ("settings-" + std::to_string(i) + ".json")).string();
            dir_.write("settings-" + std::to_string(i) + ".json", settings(i).dump(2));
            instances_.push_back(std::make_unique<BackgroundProcess>(
                VARMO_CONNECT_BIN, std::vector<std::string> {"--settings", file}, test_support::RunOptions {}));
            if (!instances_.back()->wait_for_stdout("listening on", std::chrono::seconds(20)))
                throw std::runtime_error("varmo-connect did not start: " + instances_.back()->err());
        }
        Json install = sandbox_.install_settings();
        for (const char* env : {"development", "production"})
            install[env]["connect_host"] = public_url_;
        home.write("varmo-install.json", install.dump(2));
    }

    SandboxProcess& sandbox() { return sandbox_; }
    const std::string& public_url() const { return public_url_; }
    const std::string& storage_key() const { return storage_key_; }
    const std::string& port_token_key() const { return port_token_key_; }
    std::string settings_file(size_t i = 0) const {
        return (dir_.path() / ("settings-" + std::to_string(i) + ".json")).string();
    }
    std::string database() const {
        return options_.database.empty() ? (dir_.path() / "connect.db").string() : options_.database;
    }
    BackgroundProcess& instance(size_t i = 0) { return *instances_.at(i); }
    /// The certificate's SPKI pin for Chromium, when serving https.
    const std::string& spki() const { return spki_; }

    /// The environment of a varmo run against this deployment.
    std::map<std::string, std::optional<std::string>> varmo_env() const {
        return {{"VARMO_INSTALL", (home.path() / "varmo-install.json").string()}};
    }

    /// A GET of target on instance i; every answer is remembered.
    httplib::Result get(const std::string& target, size_t i = 0) {
        std::unique_ptr<httplib::ClientImpl> c;
        if (options_.tls) {
            auto ssl = std::make_unique<httplib::SSLClient>("127.0.0.1", ports_.at(i));
            ssl->set_ca_cert_path((dir_.path() / "cert.pem").c_str());
            c = std::move(ssl);
        } else {
            c = std::make_unique<httplib::ClientImpl>("127.0.0.1", ports_.at(i));
        }
        c->set_url_encode(false);
        c->set_read_timeout(30);
        return c->Get(target.c_str());
    }

    /// The cli value of a port token sealed now (or at time) under key (the deployment's).
    std::string cli(const std::string& port_text, std::optional<std::uint64_t> time = {}, std::string key = "") {
        if (key.empty()) key = port_token_key_;
        const unsigned char iv[16] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        auto token = time ? wexlib::encdec::detail::encrypt_with(key, port_text, *time, iv)
                          : wexlib::encdec::encrypt(key, port_text);
        secrets_.insert(*token);
        return wexlib::percent_encode(*token);
    }

    /// both_req1 with the cli value, then the sandbox's authorize (auto-approved): the
    /// both_req2 target Intuit sends the browser to. Fails the test when a step does not redirect.
    std::string callback_target(const std::string& cli_value, bool store_keys = false) {
        auto first = get("/varmo/app/oauth/both_req1?cli=" + cli_value + (store_keys ? "&store_keys=1" : ""));
        if (!first || first->status != 302) throw std::runtime_error("both_req1 did not redirect");
        const std::string authorize = first->get_header_value("Location");
        secrets_.insert(query_value(authorize, "state"));
        auto second = sandbox_.client().Get(target_of(authorize).c_str());
        if (!second || second->status != 302)
            throw std::runtime_error(
                "authorize did not redirect: " + authorize + " " +
                (second ? std::to_string(second->status) + second->body : std::string("no answer")));
        const std::string back = second->get_header_value("Location");
        secrets_.insert(query_value(back, "code"));
        return target_of(back);
    }

    /// Notes a text that must never reach a log (tokens the test saw).
    void secret(const std::string& text) {
        if (!text.empty()) secrets_.insert(text);
    }
    /// The secrets that appear in what the instances wrote (stdout, stderr, the access log).
    std::vector<std::string> leaked() {
        std::string logs = dir_.read("access.log").value_or("");
        for (auto& instance : instances_)
            logs += instance->out() + instance->err();
        std::vector<std::string> found;
        for (const std::string& s : secrets_)
            if (s.size() >= 8 && logs.find(s) != std::string::npos) found.push_back(s);
        return found;
    }
    std::string access_log() const { return dir_.read("access.log").value_or(""); }

    TempDir home {"varmo-connect-home"}, work {"varmo-connect-work"};

private:
    static std::vector<int> make_ports(int count) {
        std::vector<int> ports;
        for (int i = 0; i < count; ++i)
            ports.push_back(free_port());
        return ports;
    }

    std::vector<std::string> sandbox_arguments() const {
        std::vector<std::string> args = options_.sandbox_args;
        args.insert(args.end(), {"--client-id", "varmo-test-app", "--client-secret", client_secret_, "--port-token-key",
                                 port_token_key_, "--redirect-uri", public_url_ + "/varmo/app/oauth/both_req2"});
        return args;
    }

    Json settings(size_t i) {
        const std::string base = sandbox_.base_url();
        Json s = {{"listen_address", "127.0.0.1"},
                  {"listen_port", ports_[i]},
                  {"public_url", public_url_},
                  {"port_token_key", port_token_key_},
                  {"storage_key", storage_key_},
                  {"database", database()},
                  {"state_lifetime_seconds", options_.state_lifetime_seconds},
                  {"intuit_timeout_seconds", 2},
                  {"threads", 8},
                  {"access_log", (dir_.path() / "access.log").string()},
                  {"production",
                   {{"client_id", "varmo-test-app"},
                    {"client_secret", client_secret_},
                    {"authorize_url", base + "/connect/oauth2"},
                    {"token_url", base + "/oauth2/v1/tokens/bearer"},
                    {"api_host", base}}}};
        if (options_.tls) {
            s["tls_certificate"] = (dir_.path() / "cert.pem").string();
            s["tls_private_key"] = (dir_.path() / "key.pem").string();
        }
        return s;
    }

    // A certificate for 127.0.0.1, made with openssl, and its SPKI pin.
    void make_certificate() {
        const std::string d = dir_.path().string();
        auto made = test_support::run_program(
            "/bin/sh",
            {"-c", "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                   "subjectAltName=IP:127.0.0.1 -keyout '" +
                       d + "/key.pem' -out '" + d + "/cert.pem' 2>/dev/null && openssl x509 -in '" + d +
                       "/cert.pem' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary "
                       "| openssl base64"},
            {});
        if (made.status != 0) throw std::runtime_error("openssl failed: " + made.err);
        spki_ = made.out.substr(0, made.out.find('\n'));
    }

    Options options_;
    std::string port_token_key_, storage_key_, client_secret_;
    std::vector<int> ports_;
    std::string public_url_;
    TempDir dir_ {"varmo-connect"};
    SandboxProcess sandbox_;
    std::vector<std::unique_ptr<BackgroundProcess>> instances_;
    std::set<std::string> secrets_;
    std::string spki_;
};

} // namespace connect_test
