// Connecting a company through the user's own Intuit app, without the connect service:
// varmo sends the browser to varmo-sandbox's authorize page (Intuit's stand-in) with the
// installation's loopback redirect URI, a state and a PKCE challenge, receives the code on its
// callback server and exchanges it. The browser is the stand-in that follows redirects and
// clicks the consent page (once headless Chromium).

#include "company_support.hpp"
#include "sandbox_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace {

using namespace e2e;
using Json = nlohmann::ordered_json;

const std::string REALM = SandboxProcess::realm();
const std::string COMPANY_FILE = REALM + ".json";
const std::string LAUNCHING = "Launching browser to request company connection";

sockaddr_in loopback(int port) {
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

/// A port that was free a moment ago: the app's registered redirect URI needs a fixed one.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

/// The status code of a GET of target on the loopback port (0 when nothing answers).
int get_status(int port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char answer[32] = {0};
            if (::recv(fd, answer, sizeof answer - 1, MSG_WAITALL) > 12) status = std::atoi(answer + 9);
        }
    }
    ::close(fd);
    return status;
}

/// A sandbox with the app's loopback redirect URI registered, installation settings naming it,
/// and the stand-in's record of the URLs it was given.
struct DirectApp {
    explicit DirectApp(std::vector<std::string> sandbox_args = {})
        : port(free_port()), redirect_uri("http://localhost:" + std::to_string(port) + "/callback"),
          sandbox(with_redirect(sandbox_args, redirect_uri)) {
        sandbox.write_install(install().string());
        Json settings = Json::parse(home.read("varmo-install.json").value_or("{}"));
        settings["development"]["redirect_uri"] = redirect_uri;
        write_settings(settings);
    }
    static std::vector<std::string> with_redirect(std::vector<std::string> args, const std::string& uri) {
        args.insert(args.end(), {"--redirect-uri", uri});
        return args;
    }
    fs::path install() const { return home / "varmo-install.json"; }
    Json settings() const { return Json::parse(home.read("varmo-install.json").value_or("{}")); }
    void write_settings(const Json& settings) { home.write("varmo-install.json", settings.dump(2)); }

    /// A run's environment: development keys, the installation, BROWSER at the stand-in.
    std::map<std::string, std::optional<std::string>> env(bool fetch = true) const {
        return {{"VARMO_ENV", "development"},
                {"VARMO_INSTALL", install().string()},
                {"BROWSER", browser_standin()},
                {"STANDIN_LOG", (home / "browser.log").string()},
                {"STANDIN_FETCH", fetch ? "1" : "0"}};
    }
    std::vector<std::string> browser_urls() const { return lines(home.read("browser.log").value_or("")); }
    /// The code exchanges the sandbox's token endpoint received.
    std::vector<Json> exchanges() {
        std::vector<Json> out;
        for (const Json& request : sandbox.request_log("/oauth2/v1/tokens"))
            if (request["body"].get<std::string>().rfind("grant_type=authorization_code", 0) == 0)
                out.push_back(request);
        return out;
    }

    int port;
    std::string redirect_uri;
    SandboxProcess sandbox;
    TempDir home, work;
};

/// The query members of a URL, form-decoded.
std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    std::stringstream in(url.substr(url.find('?') + 1));
    for (std::string pair; std::getline(in, pair, '&');) {
        const std::string value = pair.substr(pair.find('=') + 1);
        std::string decoded;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '%' && i + 2 < value.size()) {
                decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += value[i] == '+' ? ' ' : value[i];
            }
        }
        out[pair.substr(0, pair.find('='))] = decoded;
    }
    return out;
}

TEST(CompanyDirect, QuickStartAndReconnectThroughTheOwnApp) {
    DirectApp app;
    RunResult r = run_varmo({"quickstart", "--direct"}, {.cwd = app.work.path(), .env = app.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(r.out), (std::vector<std::string> {LAUNCHING, "Company connect successful",
                                                       "Configuration for Café Sandbox Co. received by varmo",
                                                       "Wrote global configuration file: varmo.json",
                                                       "Wrote company configuration file: " + COMPANY_FILE,
                                                       "Setup successful.", "You are now ready to use varmo"}));
    EXPECT_EQ(app.work.read("varmo.json"), global_config_text(REALM));
    const Json company = Json::parse(app.work.read(COMPANY_FILE).value_or("{}"));
    EXPECT_EQ(company["name"], "Café Sandbox Co.");
    EXPECT_EQ(company["expires"], "3600");
    EXPECT_EQ(company["intuit_company_id"], REALM);
    EXPECT_EQ(private_mode(app.work / COMPANY_FILE), 0600u);

    RunResult again = run_varmo({"company", "connect", "--direct"}, {.cwd = app.work.path(), .env = app.env()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(Json::parse(app.work.read(COMPANY_FILE).value_or("{}"))["access_token"], company["access_token"]);

    // Intuit's authorize page with the app's id, the registered URI, a fresh state of at least
    // 128 bits and a PKCE S256 challenge; the exchange carries the verifier of that challenge
    // (the sandbox refuses any other).
    const auto urls = app.browser_urls();
    ASSERT_EQ(urls.size(), 2u);
    std::vector<std::string> states;
    for (const std::string& url : urls) {
        EXPECT_EQ(url.rfind(app.sandbox.base_url() + "/connect/oauth2?", 0), 0u) << url;
        auto q = query_of(url);
        EXPECT_EQ(q["client_id"], app.settings()["development"]["client_id"]);
        EXPECT_EQ(q["response_type"], "code");
        EXPECT_EQ(q["redirect_uri"], app.redirect_uri);
        EXPECT_NE(q["scope"].find("com.intuit.quickbooks.accounting"), std::string::npos);
        EXPECT_TRUE(std::regex_match(q["state"], std::regex("[A-Za-z0-9_-]{22,}"))) << q["state"];
        EXPECT_TRUE(std::regex_match(q["code_challenge"], std::regex("[A-Za-z0-9_-]{43}"))) << url;
        EXPECT_EQ(q["code_challenge_method"], "S256");
        states.push_back(q["state"]);
    }
    EXPECT_NE(states[0], states[1]);
    const auto exchanges = app.exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    for (const Json& exchange : exchanges)
        EXPECT_NE(exchange["body"].get<std::string>().find("&code_verifier="), std::string::npos);

    RunResult select = run_varmo({"select", "customer", "--max", "1"}, {.cwd = app.work.path(), .env = app.env()});
    EXPECT_EQ(select.status, 0) << select.err;
}

// What varmo can tell before anything is sent ends the attempt without a browser or a file.
TEST(CompanyDirect, RefusedBeforeTheBrowserOpens) {
    DirectApp app;
    app.sandbox.write_config(app.work.path().string());
    const auto global_before = app.work.read("varmo.json");
    const auto company_before = app.work.read(COMPANY_FILE);
    const Json settings = app.settings();
    const std::string install = app.install().string();

    // Another program holds the registered port.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(app.port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    struct Case {
        std::vector<std::string> args;
        bool production;
        std::string redirect_uri; // "-": left out
        std::string first_line;
    };
    const std::string other_port = "http://localhost:" + std::to_string(free_port()) + "/callback";
    const Case cases[] = {
        {{"company", "connect", "--direct"},
         true,
         other_port,
         "A direct connect needs development keys: Intuit requires an https redirect URI for production apps, which "
         "varmo cannot receive on this computer"},
        {{"company", "connect", "--direct"},
         false,
         "-",
         "Setting development.redirect_uri missing in the installation settings file " + install +
             ": a direct connect needs the loopback redirect URI registered in your Intuit app, for example "
             "http://localhost:8765/callback"},
        {{"company", "connect", "--direct"},
         false,
         "https://app.example.com/callback",
         "Setting development.redirect_uri in the installation settings file " + install +
             " must be a loopback URI with its port: http://localhost:PORT/PATH or http://127.0.0.1:PORT/PATH"},
        {{"company", "connect", "--direct"},
         false,
         "http://localhost/callback",
         "Setting development.redirect_uri in the installation settings file " + install +
             " must be a loopback URI with its port: http://localhost:PORT/PATH or http://127.0.0.1:PORT/PATH"},
        {{"company", "connect", "--direct"},
         false,
         app.redirect_uri,
         "Port " + std::to_string(app.port) + " of the redirect URI " + app.redirect_uri +
             " is taken by another program: end that program, or register another loopback redirect URI in your "
             "Intuit app and set it as redirect_uri"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first_line);
        Json changed = settings;
        if (k.redirect_uri == "-")
            changed["development"].erase("redirect_uri");
        else
            changed["development"]["redirect_uri"] = k.redirect_uri;
        app.write_settings(changed);
        auto env = app.env();
        if (k.production) env["VARMO_ENV"] = std::nullopt;
        RunResult r = run_varmo(k.args, {.cwd = app.work.path(), .env = env});
        EXPECT_EQ(r.status, status_of(302));
        EXPECT_EQ(r.out, "");
        const auto err = lines(r.err);
        ASSERT_GE(err.size(), 2u) << r.err;
        EXPECT_EQ(err[0], "Aborting because:");
        EXPECT_EQ(err[1], k.first_line);
    }
    ::close(holder);
    EXPECT_TRUE(app.browser_urls().empty()) << "a browser was launched";
    EXPECT_EQ(app.work.read("varmo.json"), global_before);
    EXPECT_EQ(app.work.read(COMPANY_FILE), company_before);

    // --direct is taken only when spelled in full: an abbreviation is no option.
    app.write_settings(settings);
    for (const std::vector<std::string>& args :
         {std::vector<std::string> {"company", "connect", "--dir"}, std::vector<std::string> {"quickstart", "--d"}}) {
        TempDir empty;
        RunResult r = run_varmo(args, {.cwd = empty.path(), .env = app.env()});
        EXPECT_NE(r.status, 0) << args.back();
    }
    EXPECT_TRUE(app.browser_urls().empty()) << "a browser was launched";
}

// A callback that does not carry the attempt's state is refused and the wait goes on; a
// denied consent ends it. Nothing is exchanged or written either way.
TEST(CompanyDirect, AForeignStateIsRefusedAndADeniedConsentEndsTheAttempt) {
    DirectApp app;
    app.sandbox.write_config(app.work.path().string());
    const auto global_before = app.work.read("varmo.json");
    const auto company_before = app.work.read(COMPANY_FILE);

    BackgroundVarmo run({"company", "connect", "--direct"}, {.cwd = app.work.path(), .env = app.env(false)});
    ASSERT_TRUE(run.wait_until_waiting());
    // The browser starts beside the wait: its record may come a moment later.
    ASSERT_TRUE(wait_for_file_text(app.home / "browser.log", "\n"));
    ASSERT_EQ(app.browser_urls().size(), 1u);
    const std::string state = query_of(app.browser_urls()[0])["state"];
    const std::string wrong = std::string(state.size(), 'A');
    for (const std::string& forged :
         {"/callback?code=forged&state=" + wrong + "&realmId=" + REALM, "/callback?code=forged&realmId=" + REALM,
          "/callback?code=forged&state=" + state.substr(1) + "&realmId=" + REALM,
          "/callback?error=access_denied&state=" + wrong, "/callback?state=" + state}) {
        SCOPED_TRACE(forged);
        EXPECT_EQ(get_status(app.port, forged), 400);
    }
    run.signal(SIGTERM);
    RunResult r = run.finish();
    EXPECT_EQ(r.status, status_of(302));
    EXPECT_EQ(r.out, LAUNCHING + "\n");
    EXPECT_EQ(r.err, "Aborting because:\nUser interrupted\n");

    // The user cancels on Intuit's consent page.
    auto env = app.env();
    env["STANDIN_CLICK"] = "deny";
    RunResult denied = run_varmo({"company", "connect", "--direct"}, {.cwd = app.work.path(), .env = env});
    EXPECT_EQ(denied.status, status_of(302));
    EXPECT_EQ(denied.out, LAUNCHING + "\n");
    EXPECT_EQ(denied.err, "Aborting because:\nIntuit did not authorise the connection: access_denied\n");

    EXPECT_TRUE(app.exchanges().empty());
    EXPECT_EQ(app.work.read("varmo.json"), global_before);
    EXPECT_EQ(app.work.read(COMPANY_FILE), company_before);
}

TEST(CompanyDirect, QuickStartWithHeadlessChromium) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (scripts/install-deps --test)";
    DirectApp app({"--auto-approve"});
    auto env = app.env();
    env["BROWSER"] = chromium_standin();
    RunResult r = run_varmo({"quickstart", "--direct"}, {.cwd = app.work.path(), .env = env, .timeout_seconds = 120});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).back(), "You are now ready to use varmo");
    EXPECT_EQ(app.work.read("varmo.json"), global_config_text(REALM));
    EXPECT_EQ(private_mode(app.work / COMPANY_FILE), 0600u);
    EXPECT_EQ(app.exchanges().size(), 1u);
}

} // namespace
