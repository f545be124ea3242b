// Connecting a company as a user does it: quick start and company connect through
// varmo-sandbox, with BROWSER pointing at a stand-in that follows the redirects (and once at
// real headless Chromium); the files written, the lines shown, the log, the interrupted wait,
// a connection that sends nothing, and a machine without a browser.

#include "company_support.hpp"
#include "sandbox_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

namespace {

using namespace e2e;
using Json = nlohmann::ordered_json;

// Objects at namespace scope in one file are initialised in the order they are written, so REALM
// must stay above COMPANY_FILE, which is built from it.
const std::string REALM = SandboxProcess::realm();
const std::string COMPANY_FILE = REALM + ".json";
const std::string LAUNCHING = "Launching browser to request company connection";
const std::string NO_BROWSER = "Could not start a web browser; open this address to connect the company: ";

// An ordered_json keeps its members in the order of the text, so comparing these lists checks the
// order in which varmo writes the members, not only their presence.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

/// A sandbox, its installation settings file, and a place for the stand-in's record of the
/// URLs it was given.
struct Connectable {
    // The body runs once all members exist, so the sandbox can write its settings into home. They
    // are kept out of work, where varmo usually runs, because some tests check exactly what a run
    // leaves there.
    explicit Connectable(const std::vector<std::string>& sandbox_args = {}) : sandbox(sandbox_args) {
        sandbox.write_install((home / "varmo-install.json").string());
    }
    /// The environment of a run: the installation, and BROWSER at the stand-in (fetch=false:
    /// it records the URL and fetches nothing).
    std::map<std::string, std::optional<std::string>> env(bool fetch = true) const {
        // Each call builds a new map, so a test can change its own copy, as those do that set
        // XDG_CONFIG_HOME or another BROWSER. The log's path stays the same for the life of the
        // object, and the URLs of several runs add up in it.
        return {{"VARMO_INSTALL", (home / "varmo-install.json").string()},
                {"BROWSER", browser_standin()},
                {"STANDIN_LOG", (home / "browser.log").string()},
                {"STANDIN_FETCH", fetch ? "1" : "0"}};
    }
    // A log that does not exist reads as empty text, which is why tests take an empty list to mean
    // that no browser was launched.
    std::vector<std::string> browser_urls() const { return lines(home.read("browser.log").value_or("")); }
    std::string connect_prefix() const { return sandbox.base_url() + "/varmo/app/oauth/both_req1?cli="; }

    SandboxProcess sandbox;
    TempDir home, work;
};

/// The connect URL's shape: the endpoint, a 104-character port token, then what follows it.
void expect_connect_url(const std::string& url, const Connectable& c, const std::string& tail) {
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on. Here it also
    // keeps the substr calls below from throwing on a URL that is too short.
    ASSERT_EQ(url.rfind(c.connect_prefix(), 0), 0u) << url;
    const std::string rest = url.substr(c.connect_prefix().size());
    ASSERT_EQ(rest.size(), 104u + tail.size()) << url;
    // The token is 98 characters of the URL-safe base64 alphabet and two '=' of padding,
    // percent-encoded as %3D%3D: 98 + 6 = 104.
    EXPECT_TRUE(std::regex_match(rest.substr(0, 104), std::regex("[A-Za-z0-9_-]{98}%3D%3D"))) << url;
    EXPECT_EQ(rest.substr(104), tail);
}

/// The log lines' messages (without their time stamps).
std::vector<std::string> log_messages(const TempDir& dir) {
    std::vector<std::string> out;
    // Each line is expected to begin with 15 characters of time stamp and spacing, which leaves a
    // text such as "info expires = 3600". On a shorter line substr throws std::out_of_range, which
    // fails the test.
    for (const std::string& line : lines(dir.read("varmo.log").value_or("")))
        out.push_back(line.substr(15));
    return out;
}

/// The port of the last "Listening on port" entry in the log ("" when there is none).
std::string last_listening_port(const TempDir& dir) {
    static const std::regex entry(R"(Listening on port (\d+))");
    const std::string log = dir.read("varmo.log").value_or("");
    std::string port;
    // Every match overwrites port, so the last one stays. That matters where several runs share a
    // directory and its log: an earlier entry names the port of a run that has ended.
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry); it != std::sregex_iterator(); ++it)
        port = (*it)[1];
    return port;
}

TEST(CompanyConnect, QuickStartInAnEmptyDirectory) {
    Connectable c;
    // A global file elsewhere on the search path plays no part.
    const std::string other = global_config_text("other");
    c.work.write("etc/varmo.json", other);
    RunResult r = run_varmo({"quickstart"}, {.cwd = c.work.path(), .env = c.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole output is compared as one list, so an extra, missing or misplaced line fails too.
    EXPECT_EQ(lines(r.out), (std::vector<std::string> {LAUNCHING, "Company connect successful",
                                                       "Configuration for Café Sandbox Co. received by varmo",
                                                       "Wrote global configuration file: varmo.json",
                                                       "Wrote company configuration file: " + COMPANY_FILE,
                                                       "Setup successful.", "You are now ready to use varmo"}));

    EXPECT_EQ(c.work.read("varmo.json"), global_config_text(REALM));
    EXPECT_EQ(c.work.read("etc/varmo.json"), other);
    const std::string text = c.work.read(COMPANY_FILE).value_or("");
    const Json company = Json::parse(text);
    EXPECT_EQ(keys_of(company), (std::vector<std::string> {"access_token", "refresh_token", "expires",
                                                           "last_refresh_time", "name", "intuit_company_id"}));
    // The lifetime is stored as the string "3600"; a JSON number would not compare equal.
    EXPECT_EQ(company["expires"], "3600");
    EXPECT_EQ(company["name"], "Café Sandbox Co.");
    EXPECT_NE(text.find("Caf\\u00e9"), std::string::npos);
    EXPECT_EQ(company["intuit_company_id"], REALM);
    EXPECT_TRUE(std::regex_match(company["last_refresh_time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
    EXPECT_EQ(private_mode(c.work / COMPANY_FILE), 0600u);
    // Quick start runs before the log starts: it leaves nothing in it.
    EXPECT_FALSE(fs::exists(c.work / "varmo.log"));

    const auto urls = c.browser_urls();
    ASSERT_EQ(urls.size(), 1u);
    expect_connect_url(urls[0], c, "");

    // The tokens received are the company's: the next command works with them.
    RunResult select = run_varmo({"select", "customer", "--max", "1"}, {.cwd = c.work.path(), .env = c.env()});
    EXPECT_EQ(select.status, 0) << select.err;
}

// The per-user home: written by quickstart --home and company connect --home, found from any
// working directory, after every other place of the search path; the log goes beside it.
TEST(CompanyConnect, HomeIsWrittenByHomeOptionsAndFoundFromAnywhere) {
    if (WINE) GTEST_SKIP() << "the Windows home is %APPDATA%, which wine sets itself";
    Connectable c;
    auto env = c.env();
    // The per-user home is moved below the fixture's own temporary directory, to a place that does
    // not exist yet, so varmo has to create it.
    env["XDG_CONFIG_HOME"] = (c.home / "cfg").string();
    const fs::path home = c.home / "cfg" / "varmo";
    RunResult r = run_varmo({"quickstart", "--home"}, {.cwd = c.work.path(), .env = env});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Wrote global configuration file: " + (home / "varmo.json").string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(TempDir::read_file(home / "varmo.json"), global_config_text(REALM));
    EXPECT_EQ(private_mode(home / COMPANY_FILE), 0600u);
    EXPECT_EQ(TempDir::mode(home), 0700u);
    EXPECT_TRUE(fs::is_empty(c.work.path()));

    TempDir elsewhere;
    // This directory holds no configuration of its own, so success means that the one in the home
    // was found.
    RunResult select = run_varmo({"select", "customer", "--max", "1"}, {.cwd = elsewhere.path(), .env = env});
    EXPECT_EQ(select.status, 0) << select.err;
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "the log goes beside the configuration found";
    EXPECT_NE(TempDir::read_file(home / "varmo.log").value_or("").find("varmo started"), std::string::npos);
    // Every other place still wins: a global file here names a company that has no file.
    elsewhere.write("varmo.json", global_config_text("nothere"));
    // Status 102 is the proof: had the home been read first, its company would have worked as it
    // did just above.
    EXPECT_EQ(run_varmo({"select", "customer"}, {.cwd = elsewhere.path(), .env = env}).status, status_of(102));

    // company connect --home makes a home of its own from nothing; --home is matched only in full.
    env["XDG_CONFIG_HOME"] = (c.home / "cfg2").string();
    TempDir empty;
    RunResult connect = run_varmo({"company", "connect", "--home"}, {.cwd = empty.path(), .env = env});
    ASSERT_EQ(connect.status, 0) << connect.err;
    EXPECT_EQ(TempDir::read_file(c.home / "cfg2" / "varmo" / "varmo.json"), global_config_text(REALM));
    EXPECT_TRUE(fs::exists(c.home / "cfg2" / "varmo" / COMPANY_FILE));
    // A parser that takes abbreviations would read --hom as --home and connect; the run must end
    // with status 2 instead.
    EXPECT_EQ(run_varmo({"quickstart", "--hom"}, {.cwd = empty.path(), .env = env}).status, 2);
    EXPECT_EQ(run_varmo({"company", "connect", "--hom"}, {.cwd = empty.path(), .env = env}).status, 2);
}

// The name being taken is enough: a directory called varmo.json stops quick start just as a file
// does.
TEST(CompanyConnect, QuickStartRefusesAnExistingVarmoJson) {
    Connectable c;
    for (bool as_directory : {false, true}) {
        TempDir dir;
        if (as_directory)
            fs::create_directory(dir / "varmo.json");
        else
            dir.write("varmo.json", "{}");
        RunResult r = run_varmo({"quickstart"}, {.cwd = dir.path(), .env = c.env()});
        EXPECT_EQ(r.status, 102);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Aborting because:\nConfiguration file varmo.json already exists\n");
        // Exactly one entry means that the run left neither a company file nor a log beside what
        // was put there.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        if (!as_directory) {
            EXPECT_EQ(dir.read("varmo.json"), "{}");
        }
    }
    EXPECT_TRUE(c.browser_urls().empty()) << "a browser was launched";
}

// The connect URL carries the sealed port, so without a usable port_token_key there is no URL to
// open. Each case must end before the launch line is printed, hence the empty standard output.
TEST(CompanyConnect, APortThatCannotBeSealedStopsBeforeTheBrowser) {
    Connectable c;
    const fs::path install = c.home / "varmo-install.json";
    const Json settings = c.sandbox.install_settings();
    struct Case {
        std::string key; // "" leaves the setting out
        std::string message;
    };
    const Case cases[] = {
        {"", "Setting port_token_key missing in the installation settings file " + install.string()},
        {"not-a-fernet-key",
         "The port token could not be sealed: the port_token_key of the installation settings is malformed"},
    };
    for (const Case& k : cases) {
        // Each case alters a fresh copy of the settings, so no change carries over from the case
        // before. The file keeps its path, which the message about the missing key quotes.
        Json changed = settings;
        if (k.key.empty())
            changed.erase("port_token_key");
        else
            changed["port_token_key"] = k.key;
        c.home.write("varmo-install.json", changed.dump(2));
        TempDir dir;
        RunResult r = run_varmo({"quickstart"}, {.cwd = dir.path(), .env = c.env()});
        EXPECT_EQ(r.status, status_of(302));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Aborting because:\n" + k.message + "\n");
        EXPECT_FALSE(fs::exists(dir / "varmo.json"));
    }
    EXPECT_TRUE(c.browser_urls().empty()) << "a browser was launched";
}

// The two runs share the browser log and the sandbox's request log, so index 0 below is the plain
// connect and index 1 the one with --store-keys.
TEST(CompanyConnect, ReconnectOfTheCurrentCompanyWithAndWithoutStoreKeys) {
    Connectable c;
    // The tokens of the configuration written here are kept for comparison, and the file's text is
    // read now because the connect replaces it.
    const Json issued = c.sandbox.write_config(c.work.path().string());
    const std::string old_text = c.work.read(COMPANY_FILE).value_or("");

    RunResult r = run_varmo({"company", "connect"}, {.cwd = c.work.path(), .env = c.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(r.out), (std::vector<std::string> {LAUNCHING, "Company connect successful",
                                                       "Configuration for Café Sandbox Co. received by varmo",
                                                       "Wrote global configuration file: ./varmo.json",
                                                       "Wrote company configuration file: ./" + COMPANY_FILE}));
    const Json company = Json::parse(c.work.read(COMPANY_FILE).value_or(""));
    EXPECT_NE(company["access_token"], issued["access_token"]);
    EXPECT_EQ(keys_of(company), keys_of(Json::parse(old_text)));
    EXPECT_EQ(private_mode(c.work / COMPANY_FILE), 0600u);

    // The log names the port and every member, the tokens masked; no token text at all.
    const auto log = log_messages(c.work);
    const auto listening = std::find_if(log.begin(), log.end(), [](const std::string& m) {
        return std::regex_match(m, std::regex(R"(info Listening on port \d+)"));
    });
    ASSERT_NE(listening, log.end()) << c.work.read("varmo.log").value_or("");
    // The connected company is already the current one, so its record is updated without being
    // cleared first; the next test covers the other case.
    EXPECT_EQ(std::count(log.begin(), log.end(), "info Cleared company config"), 0);
    const std::vector<std::string> members = {"info access_token = ********", "info refresh_token = ********",
                                              "info expires = 3600", "info intuit_company_id = " + REALM,
                                              "info name = Café Sandbox Co."};
    // std::search asks for the five messages in this order with nothing between them.
    auto at = std::search(log.begin(), log.end(), members.begin(), members.end());
    EXPECT_NE(at, log.end()) << c.work.read("varmo.log").value_or("");
    const std::string log_text = c.work.read("varmo.log").value_or("");
    // Both the replaced tokens and the new ones are looked for in the raw text of the log, so a
    // token is found in whatever message it stands, not just in the member lines.
    for (const Json& token :
         {issued["access_token"], issued["refresh_token"], company["access_token"], company["refresh_token"]})
        EXPECT_EQ(log_text.find(token.get<std::string>()), std::string::npos);
    // This has to be checked before the second connect, after which the sandbox does hold a stored
    // key.
    EXPECT_TRUE(c.sandbox.stored_keys().empty());

    RunResult stored = run_varmo({"company", "connect", "--store-keys"}, {.cwd = c.work.path(), .env = c.env()});
    ASSERT_EQ(stored.status, 0) << stored.err;
    const auto urls = c.browser_urls();
    ASSERT_EQ(urls.size(), 2u);
    expect_connect_url(urls[0], c, "");
    expect_connect_url(urls[1], c, "&store_keys=1");
    const Json requests = c.sandbox.request_log("/varmo/app/oauth/both_req1");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["query_string"].get<std::string>().find("store_keys"), std::string::npos);
    // The query begins with "cli=", 4 characters, followed by the 104 of the port token, so what
    // comes after them starts at index 108.
    EXPECT_EQ(requests[1]["query_string"].get<std::string>().substr(4 + 104), "&store_keys=1");
    ASSERT_EQ(c.sandbox.stored_keys().size(), 1u);
}

TEST(CompanyConnect, AnotherCompanyClearsTheRecordAndLandsBesideTheGlobalFile) {
    Connectable c;
    // Each member has a value that differs from what the sandbox gives, so anything carried over
    // from the old company would show in the new file.
    const std::string previous = "{\n  \"access_token\": \"old-a\",\n  \"refresh_token\": \"old-r\",\n  \"expires\": "
                                 "\"60\",\n  \"last_refresh_time\": \"2020-01-01 10:00\",\n  \"name\": \"Old Co\",\n"
                                 "  \"intuit_company_id\": \"555\"\n}";
    // The global file lies in etc and not in the working directory: connect has to write it back
    // where it was found and put the new company's file beside it.
    c.work.write("etc/varmo.json", global_config_text("555"));
    c.work.write("etc/555.json", previous);

    RunResult r = run_varmo({"--fields", "all", "company", "connect"}, {.cwd = c.work.path(), .env = c.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[3], "Wrote global configuration file: ./etc/varmo.json");
    EXPECT_EQ(out[4], "Wrote company configuration file: ./etc/" + COMPANY_FILE);
    // The command line's override is written with the rest of the global file.
    EXPECT_EQ(c.work.read("etc/varmo.json"), global_config_text(REALM, "all"));
    // Clearing applies to the record varmo holds, not to the old company's file, which must stay
    // as it was, byte for byte.
    EXPECT_EQ(c.work.read("etc/555.json"), previous);
    const Json company = Json::parse(c.work.read("etc/" + COMPANY_FILE).value_or(""));
    EXPECT_EQ(keys_of(company), (std::vector<std::string> {"access_token", "refresh_token", "expires",
                                                           "last_refresh_time", "name", "intuit_company_id"}));
    EXPECT_EQ(company["name"], "Café Sandbox Co.");
    EXPECT_NE(company["last_refresh_time"], "2020-01-01 10:00");
    const auto log = log_messages(c.work);
    EXPECT_EQ(std::count(log.begin(), log.end(), "info Cleared company config"), 1);
}

TEST(CompanyConnect, SignalsDuringTheWaitEndItWithNothingWritten) {
    Connectable c;
    c.sandbox.write_config(c.work.path().string());
    const auto global_before = c.work.read("varmo.json");
    const auto company_before = c.work.read(COMPANY_FILE);
    struct Case {
        std::vector<std::string> args;
        int signal;
    };
    const Case cases[] = {
        {{"company", "connect"}, SIGINT}, {{"company", "connect"}, SIGTERM}, {{"quickstart"}, SIGINT}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.front() + " " + std::to_string(k.signal));
        TempDir empty;
        // Quick start refuses a directory that has a varmo.json, and c.work has one, so it runs in
        // the empty directory instead.
        const fs::path cwd = k.args.front() == "quickstart" ? empty.path() : c.work.path();
        BackgroundVarmo run(k.args, {.cwd = cwd, .env = c.env(false)});
        // A signal that came before the wait had begun would test something else, so the run must
        // first have got that far.
        ASSERT_TRUE(run.wait_until_waiting());
        run.signal(k.signal);
        RunResult r = run.finish();
        EXPECT_EQ(r.status, status_of(302));
        EXPECT_EQ(r.out, LAUNCHING + "\n");
        EXPECT_EQ(r.err, "Aborting because:\nUser interrupted\n");
        EXPECT_FALSE(fs::exists(empty / "varmo.json"));
    }
    EXPECT_EQ(c.work.read("varmo.json"), global_before);
    EXPECT_EQ(c.work.read(COMPANY_FILE), company_before);
    // One URL for each of the three cases: the browser had been launched before the signal came.
    EXPECT_EQ(c.browser_urls().size(), 3u);
}

// A client that connects and sends nothing could hold up a server that reads from one connection
// at a time. Such a client is connected here before the real callback is made.
TEST(CompanyConnect, ASilentConnectionDoesNotBlockTheCallback) {
    Connectable c;
    c.sandbox.write_config(c.work.path().string());
    BackgroundVarmo run({"company", "connect"}, {.cwd = c.work.path(), .env = c.env(false)});
    // The port is known only from the log, and stoi throws on an empty text, so the entry has to
    // be awaited first.
    ASSERT_TRUE(wait_for_file_text(c.work / "varmo.log", "Listening on port "));
    const int port = std::stoi(last_listening_port(c.work));

    // Connected first and silent: the callback must still be answered.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    ASSERT_TRUE(wait_for_file_text(c.home / "browser.log", "http"));
    RunResult fetched = follow_url(c.browser_urls().at(0), c.home.path());
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    // The silent socket stays open until varmo has ended. Closing it earlier would release a
    // blocked reader and let the test pass for the wrong reason.
    RunResult r = run.finish();
    ::close(silent);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).back(), "Wrote company configuration file: ./" + COMPANY_FILE);
}

TEST(CompanyConnect, ACompanyIdThatCannotNameAFileIsRefused) {
    Connectable c;
    c.sandbox.write_config(c.work.path().string());
    const auto global_before = c.work.read("varmo.json");
    struct Case {
        std::string encoded, shown;
    };
    // Only a realm id (digits, 1 to 32 of them) names a company file: not the global file,
    // not the installation settings, not a name too long to be written.
    const Case cases[] = {{"..%2F..%2Fevil", "../../evil"},
                          {"%2Ftmp%2Fevil", "/tmp/evil"},
                          {"..", ".."},
                          {"varmo", "varmo"},
                          {"varmo-install", "varmo-install"},
                          {std::string(33, '1'), std::string(33, '1')},
                          {"12a", "12a"},
                          {"1%0D%0A2", "1\\x0d\\x0a2"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown);
        // A refused id ends the run, so each case starts a run of its own, and last_listening_port
        // picks that run's entry from the log they share.
        BackgroundVarmo run({"company", "connect"}, {.cwd = c.work.path(), .env = c.env(false)});
        ASSERT_TRUE(run.wait_until_waiting());
        const std::string port = last_listening_port(c.work);
        ASSERT_FALSE(port.empty());
        // Any local process can send a callback; its values must not steer where files go.
        // The page the browser shows says that the connect failed, and why, on one line.
        RunResult sent = run_program("/usr/bin/curl",
                                     {"-sS", "http://127.0.0.1:" + port +
                                                 "/?access_token=a&refresh_token=r&expires=1"
                                                 "&intuit_company_id=" +
                                                 k.encoded + "&name=x"},
                                     {});
        EXPECT_EQ(sent.status, 0) << sent.err;
        const std::string why = "The connect service sent a company id that cannot name a file: " + k.shown;
        // The page and the console must give the same reason, so both are compared with one text,
        // in which the id is already escaped.
        EXPECT_EQ(sent.out, "<h1>Company Connect Failed</h1><p>" + why + "</p>");
        RunResult r = run.finish();
        EXPECT_EQ(r.status, status_of(302));
        EXPECT_EQ(r.err, "Aborting because:\n" + why + "\n");
    }
    EXPECT_EQ(c.work.read("varmo.json"), global_before);
    // These are the places that "../../evil", "/tmp/evil" and "varmo-install" would lead to if
    // they were used as file names as they came.
    EXPECT_FALSE(fs::exists(c.work.path().parent_path().parent_path() / "evil.json"));
    EXPECT_FALSE(fs::exists("/tmp/evil.json"));
    EXPECT_FALSE(fs::exists(c.work / "varmo-install.json"));
}

// A callback from another user's process (the port is visible to all in /proc/net/tcp) is
// refused with 403 and the wait goes on; the real one from our own user then connects.
TEST(CompanyConnect, ACallbackFromAnotherUserIsRefused) {
    // The child process has to change to another user id, which an ordinary account may not do.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    Connectable c;
    c.sandbox.write_config(c.work.path().string());
    const auto company_before = c.work.read(COMPANY_FILE);
    BackgroundVarmo run({"company", "connect"}, {.cwd = c.work.path(), .env = c.env(false)});
    ASSERT_TRUE(run.wait_until_waiting());
    const std::string port = last_listening_port(c.work);
    ASSERT_FALSE(port.empty());
    // The child plays the other user. It leaves by _exit, which runs no destructors or exit
    // handlers, so the temporary directories and the sandbox remain the parent's to clean up. An
    // exit status from 2 to 5 tells which step failed.
    const pid_t forger = ::fork();
    ASSERT_GE(forger, 0);
    if (forger == 0) {
        // The group goes first: once the user id is no longer root's, setgid would be refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const std::string forged =
            "GET /?access_token=forged&refresh_token=forged&expires=1&intuit_company_id=" + REALM +
            "&name=Forged HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, forged.data(), forged.size(), 0) != static_cast<ssize_t>(forged.size())) ::_exit(4);
        char answer[64] = {0};
        // MSG_WAITALL keeps reading until 63 bytes are there or the connection ends, so a status
        // line that comes in pieces is still seen whole. The 64th byte stays 0 and ends the
        // string.
        const ssize_t got = ::recv(fd, answer, sizeof answer - 1, MSG_WAITALL);
        ::_exit(got > 0 && std::string(answer).find(" 403 ") != std::string::npos ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(forger, &status, 0), forger);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // This has to be read before the next callback, which does replace the file.
    EXPECT_EQ(c.work.read(COMPANY_FILE), company_before);

    // The same port is used again, so success here shows that the refusal did not end the wait.
    const std::string url = "http://127.0.0.1:" + port +
                            "/?access_token=ours&refresh_token=ours&expires=3600"
                            "&intuit_company_id=" +
                            REALM + "&name=Ours";
    EXPECT_EQ(follow_url(url, c.home.path()).status, 0);
    RunResult r = run.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(c.work.read(COMPANY_FILE).value_or("{}"))["access_token"], "ours");
}

// A broken company file is mended by connect, which its message names, whatever is wrong with it.
TEST(CompanyConnect, ConnectMendsAMissingEmptyOrBrokenCompanyFile) {
    Connectable c;
    // The contents are an empty file, an object cut short and a number too large for a double; "-"
    // is no content but stands for removing the file.
    for (const std::string content : {"", "{", "{\"expires\": 1e999}", "-"}) {
        SCOPED_TRACE(content);
        c.work.write("varmo.json", global_config_text(REALM));
        if (content == "-")
            fs::remove(c.work / COMPANY_FILE);
        else
            c.work.write(COMPANY_FILE, content);
        RunResult broken = run_varmo({"get", "customer", "1"}, {.cwd = c.work.path(), .env = c.env()});
        EXPECT_EQ(broken.status, status_of(102));
        EXPECT_NE(broken.err.find("You may wish to run 'varmo company connect'"), std::string::npos) << broken.err;
        RunResult r = run_varmo({"company", "connect"}, {.cwd = c.work.path(), .env = c.env()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The command that failed before must now work, which shows that the new file holds usable
        // tokens and not merely valid JSON.
        RunResult get = run_varmo({"get", "customer", "1"}, {.cwd = c.work.path(), .env = c.env()});
        EXPECT_EQ(get.status, 0) << get.err;
    }
}

// The company name comes from the callback, which any local process of ours can send: on a
// terminal its control characters are shown escaped, into a pipe as they came.
TEST(CompanyConnect, ACompanyNameWithEscapeSequencesIsShownEscapedOnATerminal) {
    Connectable c;
    c.sandbox.write_config(c.work.path().string());
    // Taken as they are, these sequences would set a terminal's window title, clear its screen and
    // move the cursor to the top left corner.
    const std::string name = "Evil\x1b]0;pwned\x07\x1b[2J\x1b[1;1H Co";
    // The runs below block until varmo ends, and varmo waits for a callback, so the callback has
    // to come from a second thread. A failed ASSERT in here leaves only the lambda, not the test.
    const auto send_callback = [&] {
        const auto log = wait_for_file_text(c.work / "varmo.log", "Listening on port");
        ASSERT_TRUE(log);
        const std::string port = last_listening_port(c.work);
        RunResult sent = follow_url("http://127.0.0.1:" + port +
                                        "/?access_token=a&refresh_token=r&expires=3600&intuit_company_id=" + REALM +
                                        "&name=Evil%1B%5D0%3Bpwned%07%1B%5B2J%1B%5B1%3B1H%20Co",
                                    c.home.path());
        EXPECT_EQ(sent.status, 0) << sent.err;
    };
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        // The log of the round before would satisfy the wait for the port entry at once and give
        // the port of a finished run.
        fs::remove(c.work / "varmo.log");
        std::thread callback(send_callback);
        const RunResult r =
            terminal ? run_varmo_on_terminals({"company", "connect"}, {.cwd = c.work.path(), .env = c.env(false)},
                                              {.out = true, .err = true})
                     : run_varmo({"company", "connect"}, {.cwd = c.work.path(), .env = c.env(false)});
        // A std::thread that is destroyed without being joined ends the whole program, so the join
        // comes before any check.
        callback.join();
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string shown = terminal ? "Evil\\x1b]0;pwned\\x07\\x1b[2J\\x1b[1;1H Co" : name;
        EXPECT_NE(r.out.find("Configuration for " + shown + " received by varmo"), std::string::npos) << r.out;
        if (terminal) {
            EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        }
        // Escaping belongs to the display: the file keeps the name as it came, in both rounds.
        EXPECT_EQ(Json::parse(*c.work.read(COMPANY_FILE))["name"], name);
    }
}

// A line break in the callback's company name would end the console line and let the callback
// forge the next one ("Wrote company configuration file: ..."): it is shown escaped, terminal
// or not, and stored as it came.
TEST(CompanyConnect, ALineBreakInTheCompanyNameIsShownEscaped) {
    Connectable c;
    c.sandbox.write_config(c.work.path().string());
    BackgroundVarmo run({"company", "connect"}, {.cwd = c.work.path(), .env = c.env(false)});
    ASSERT_TRUE(run.wait_until_waiting());
    const std::string port = last_listening_port(c.work);
    // The name decodes to "Evil", CR LF, a text that looks like one of varmo's own lines, and a
    // final LF.
    RunResult sent = follow_url("http://127.0.0.1:" + port +
                                    "/?access_token=a&refresh_token=r&expires=3600&intuit_company_id=" + REALM +
                                    "&name=Evil%0D%0AWrote%20company%20configuration%20file%3A%20%2Fetc%0A",
                                c.home.path());
    EXPECT_EQ(sent.status, 0) << sent.err;
    RunResult r = run.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    // The line breaks at both ends of the expected text prove that the whole name stayed within
    // one line.
    EXPECT_NE(r.out.find("\nConfiguration for Evil\\x0d\\x0aWrote company configuration file: /etc\\x0a received by "
                         "varmo\n"),
              std::string::npos)
        << r.out;
    for (const std::string& line : lines(r.out))
        EXPECT_NE(line, "Wrote company configuration file: /etc") << r.out;
    EXPECT_EQ(Json::parse(*c.work.read(COMPANY_FILE))["name"], "Evil\r\nWrote company configuration file: /etc\n");
    // The log consists of lines too, so the line break that ends the name must not reach it raw.
    EXPECT_EQ(read_text(c.work, "varmo.log").find("/etc\n"), std::string::npos);
}

// The global file names the new company only once the company file is written.
TEST(CompanyConnect, ACompanyFileThatCannotBeWrittenLeavesTheGlobalFile) {
    // A directory in the file's place makes the write fail for root as well, whom file permissions
    // would not stop.
    Connectable c;
    c.work.write("varmo.json", global_config_text("5550001"));
    fs::create_directory(c.work / COMPANY_FILE); // no file can be written there
    RunResult r = run_varmo({"company", "connect"}, {.cwd = c.work.path(), .env = c.env()});
    EXPECT_EQ(r.status, status_of(104)) << r.err;
    EXPECT_EQ(r.err, "Aborting because:\nCould not write file ./" + COMPANY_FILE + ": it is a directory\n");
    // Were the global file written first, it would now name a company that has no usable file.
    EXPECT_EQ(c.work.read("varmo.json"), global_config_text("5550001"));
}

// BROWSER names a program that does not exist, so the launch fails. The test reads the URL from
// standard error while varmo is still waiting, and follows it as a user would.
TEST(CompanyConnect, WithoutABrowserTheUrlIsShownToOpenByHand) {
    Connectable c;
    auto env = c.env();
    env["BROWSER"] = (c.home / "no-such-browser").string();
    BackgroundVarmo run({"quickstart"}, {.cwd = c.work.path(), .env = env});
    // Waiting for the line break makes sure that the URL has arrived whole before it is cut out of
    // the line.
    ASSERT_TRUE(run.wait_for_stderr("\n")) << "no line on stderr";
    const std::string line = run.err().substr(0, run.err().find('\n'));
    ASSERT_EQ(line.rfind(NO_BROWSER, 0), 0u) << line;
    const std::string url = line.substr(NO_BROWSER.size());
    expect_connect_url(url, c, "");
    RunResult fetched = follow_url(url, c.home.path());
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    RunResult r = run.finish();
    EXPECT_EQ(r.status, 0);
    // Standard error holds that one line and nothing else: the failed launch is reported once, and
    // the connect then succeeds without further remarks.
    EXPECT_EQ(r.err, NO_BROWSER + url + "\n");
    EXPECT_EQ(lines(r.out).back(), "You are now ready to use varmo");
    EXPECT_TRUE(fs::exists(c.work / COMPANY_FILE));
}

TEST(CompanyConnect, QuickStartWithHeadlessChromium) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (scripts/install-deps --test)";
    // Nobody can press a button in a headless browser, so the sandbox is started with
    // --auto-approve.
    Connectable c({"--auto-approve"});
    auto env = c.env();
    env["BROWSER"] = chromium_standin();
    RunResult r = run_varmo({"quickstart"}, {.cwd = c.work.path(), .env = env, .timeout_seconds = 120});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).back(), "You are now ready to use varmo");
    EXPECT_EQ(c.work.read("varmo.json"), global_config_text(REALM));
    EXPECT_EQ(private_mode(c.work / COMPANY_FILE), 0600u);
    EXPECT_EQ(c.browser_urls().size(), 1u);
}

} // namespace
