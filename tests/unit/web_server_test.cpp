/*
 * Tests the small local server that waits for a browser callback carrying the connection values,
 * using real loopback connections and real signals. The wait runs on the test's own thread while a
 * client runs on a second one, sends its requests in turn and returns the last answer. A wait ends
 * with true after a complete callback, with false after SIGTERM and with null after Ctrl-C or when
 * the port could not be bound. Since refused requests do not end it, each client finishes with a
 * full callback or a signal.
 */
#include "web_server.hpp"

#include "platform/net.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

// Holds the five values a callback must carry. The plus sign in the name decodes to a space,
// giving "Acme Ltd".
const std::string CALLBACK_QUERY =
    "access_token=AT-1&refresh_token=RT-2&expires=3600&intuit_company_id=9130&name=Acme+Ltd";

// The target goes into the request line as it is, so callers must percent-encode it themselves.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Sends a request and reads the answer until the server closes the connection.
std::string exchange(int port, const std::string& request) {
    // Failures are returned as text in place of an answer, so they surface in the calling test as
    // an unexpected reply.
    platform::TcpConnection connection;
    std::string error;
    if (!platform::connect_loopback(port, connection, error)) return "connect failed: " + error;
    if (connection.send_all(request, 2000) != platform::NetResult::ok) return "send failed";
    std::string answer;
    // The body is empty because receive adds to answer itself. The first result other than ok ends
    // the loop, and what has arrived by then is returned.
    while (connection.receive(answer, 65536, 3000) == platform::NetResult::ok) {
    }
    return answer;
}

// Runs the wait on this thread while the client runs beside it.
template <typename Client> std::optional<bool> wait_with(WebServer& server, Client client, std::string& answer) {
    // The async policy is needed: a deferred client would not start until done.get(), which comes
    // after the wait, and the wait would have nothing to end it.
    auto done = std::async(std::launch::async, client);
    const auto result = server.wait_on_response_interruptible();
    // Waits for the client to finish, so strings it filled by reference can be read safely after
    // wait_with returns.
    answer = done.get();
    return result;
}

// Lets a client hold back its signal until the wait is running. Sent earlier, SIGTERM or SIGINT
// could meet its default action and end the whole test program.
void wait_until_serving(WebServer& server) {
    while (!server.serving())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The status line, the Date header's line, and everything after the Date line.
std::string without_date(const std::string& answer) {
    // The match takes in the line breaks on both sides and one is put back, so the neighbouring
    // header lines stay apart. An answer without a Date header comes back unchanged.
    static const std::regex date("\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
    return std::regex_replace(answer, date, "\r\n", std::regex_constants::format_first_only);
}

} // namespace

TEST(DecodeForm, DecodesLikeABrowserFormAndKeepsFirstValues) {
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        std::string query;
        std::map<std::string, std::string> expected;
    };
    // A pair with an empty value is dropped before the first-value rule applies, so "a=&a=2" gives
    // 2. Only the first "=" splits, and an empty name is kept. Broken percent escapes stay as
    // written. Invalid UTF-8 becomes replacement characters: one for a sequence cut short, as in
    // %E2%82, but one per byte for bytes that can never form a character, so %ED%A0%80 gives
    // three.
    const std::vector<Case> cases = {
        {"name=Smith%20%26%20Sons", {{"name", "Smith & Sons"}}},
        {"name=Smith+%26+Sons", {{"name", "Smith & Sons"}}},
        {"a=1&a=2&b=3", {{"a", "1"}, {"b", "3"}}},
        {"a=&b=2", {{"b", "2"}}},
        {"a&b=2&", {{"b", "2"}}},
        {"a=&a=2", {{"a", "2"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"k%20ey=v&=w", {{"k ey", "v"}, {"", "w"}}},
        {"n=%E2%82%AC%F0%9F%98%80", {{"n", "\xE2\x82\xAC\xF0\x9F\x98\x80"}}},
        {"n=%FFx", {{"n", R + "x"}}},
        {"n=%E2%82", {{"n", R}}},
        {"n=%C0%AF", {{"n", R + R}}},
        {"n=%ED%A0%80", {{"n", R + R + R}}},
        {"n=%F0%9F%98%80%F0%9F", {{"n", "\xF0\x9F\x98\x80" + R}}},
        {"n=100%&m=%zz&o=%4", {{"n", "100%"}, {"m", "%zz"}, {"o", "%4"}}},
        {"n=%2B+%3D", {{"n", "+ ="}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_form(c.query), c.expected) << c.query;
}

TEST(WebServer, AnswersACompleteCallbackAndHandsOverTheValues) {
    WebServer server(platform::probe_free_port());
    // The text after the assertion is evaluated only when it fails, so front() is not called on an
    // empty error list.
    ASSERT_TRUE(server.listening()) << server.errors().front();
    std::string answer;
    // The path does not matter; an extra key and a repeated key are ignored.
    const auto result = wait_with(
        server, [&] { return exchange(server.port(), get("/any/path?" + CALLBACK_QUERY + "&name=Other&extra=1")); },
        answer);

    EXPECT_EQ(without_date(answer), "HTTP/1.0 200 OK\r\n"
                                    "Content-type: text/html\r\n"
                                    "\r\n"
                                    "<h1>Company Connect Successful</h1>"
                                    "Configuration for Acme Ltd received by varmo"
                                    "<p>You may now close this window");
    // without_date changes the answer only if it finds a well-formed Date header, so a difference
    // proves that one was sent.
    EXPECT_NE(answer, without_date(answer)) << "a Date header is sent";
    ASSERT_EQ(result, std::optional<bool>(true));
    EXPECT_FALSE(server.interrupted());
    EXPECT_FALSE(server.serving());
    const std::vector<std::pair<std::string, std::string>> expected = {{"access_token", "AT-1"},
                                                                       {"refresh_token", "RT-2"},
                                                                       {"expires", "3600"},
                                                                       {"intuit_company_id", "9130"},
                                                                       {"name", "Acme Ltd"}};
    // Kept in a local so that begin and end come from the same object. Comparing as a list makes
    // the order count too: refresh_token comes before expires, which sorting by key would not
    // give.
    const auto results = server.results();
    const std::vector<std::pair<std::string, std::string>> got(results.begin(), results.end());
    EXPECT_EQ(got, expected);
}

// Escaping belongs to the page alone. The results keep the decoded name, with its ampersand and
// angle brackets, for later use.
TEST(WebServer, EscapesTheCompanyNameInThePage) {
    WebServer server(platform::probe_free_port());
    std::string answer;
    const auto result = wait_with(
        server,
        [&] {
            return exchange(server.port(), get("/?access_token=a&refresh_token=r&expires=1&intuit_company_id=1"
                                               "&name=Smith%20%26%20%3Cb%3ESons%3C/b%3E"));
        },
        answer);
    ASSERT_EQ(result, std::optional<bool>(true));
    EXPECT_NE(answer.find("Configuration for Smith &amp; &lt;b&gt;Sons&lt;/b&gt; received by varmo"), std::string::npos)
        << answer;
    EXPECT_EQ(server.results().at("name"), "Smith & <b>Sons</b>");
}

TEST(WebServer, KeepsWaitingPastSilentAndIncompleteRequests) {
    WebServer server(platform::probe_free_port());
    ASSERT_TRUE(server.listening());
    // Queued before the wait starts; it never sends a byte and stays open throughout.
    platform::TcpConnection silent;
    std::string error;
    // The server listens from its construction, so this connection succeeds before the wait begins
    // and is first in line. A server that stayed with it until it spoke would never get to the
    // requests below.
    ASSERT_TRUE(platform::connect_loopback(server.port(), silent, error)) << error;

    std::string post, missing, malformed, callback;
    const auto result = wait_with(
        server,
        [&] {
            // Carries all five values and is still refused, since only GET is accepted. The
            // request with missing values and the one without a request line are answered as well,
            // and the wait goes on after each. The full callback must come last because it ends
            // the wait.
            post = exchange(server.port(), "POST /?" + CALLBACK_QUERY + " HTTP/1.1\r\n\r\n");
            missing = exchange(server.port(), get("/?access_token=a&expires=1&intuit_company_id=1"));
            malformed = exchange(server.port(), "\r\n\r\n");
            return exchange(server.port(), get("/?" + CALLBACK_QUERY));
        },
        callback);

    EXPECT_EQ(post.rfind("HTTP/1.0 405 Method Not Allowed\r\n", 0), 0u) << post;
    EXPECT_NE(post.find("\r\nAllow: GET\r\n"), std::string::npos);
    EXPECT_EQ(missing.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << missing;
    // The message names every missing key, in the same order as the results.
    EXPECT_NE(missing.find("Missing callback values: refresh_token, name"), std::string::npos) << missing;
    EXPECT_EQ(malformed.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << malformed;
    EXPECT_EQ(callback.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << callback;
    ASSERT_EQ(result, std::optional<bool>(true));
    EXPECT_EQ(server.results().at("access_token"), "AT-1");
}

// A key with nothing after its "=" is reported like an absent one, in line with decode_form, which
// drops such pairs.
TEST(WebServer, EmptyValueCountsAsMissing) {
    WebServer server(platform::probe_free_port());
    std::string missing, callback;
    const auto result = wait_with(
        server,
        [&] {
            missing =
                exchange(server.port(), get("/?access_token=a&refresh_token=&expires=1&intuit_company_id=1&name=n"));
            return exchange(server.port(), get("/?" + CALLBACK_QUERY));
        },
        callback);
    EXPECT_NE(missing.find("Missing callback values: refresh_token"), std::string::npos) << missing;
    EXPECT_EQ(result, std::optional<bool>(true));
}

TEST(WebServer, RefusesAnOversizedRequest) {
    WebServer server(platform::probe_free_port());
    std::string big, callback;
    const auto result = wait_with(
        server,
        [&] {
            // The filler alone is as long as the limit, so the request line around it takes the
            // whole over.
            big =
                exchange(server.port(), "GET /?" + std::string(Handler::MAX_REQUEST_BYTES, 'a') + " HTTP/1.0\r\n\r\n");
            return exchange(server.port(), get("/?" + CALLBACK_QUERY));
        },
        callback);
    // On failure only the first 100 characters are printed, to keep the message short.
    EXPECT_EQ(big.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << big.substr(0, 100);
    EXPECT_EQ(result, std::optional<bool>(true));
}

// SIGTERM gives false, where Ctrl-C gives null, so a caller can tell the two apart. The signal
// goes to the whole process and may arrive on either thread; the wait has to end in both cases.
TEST(WebServer, SigtermEndsTheWaitWithFalse) {
    WebServer server(platform::probe_free_port());
    std::string unused;
    const auto result = wait_with(
        server,
        [&] {
            wait_until_serving(server);
            kill(getpid(), SIGTERM);
            return std::string();
        },
        unused);
    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_TRUE(server.interrupted());
    EXPECT_EQ(server.result(), std::optional<bool>(false));
    EXPECT_TRUE(server.results().empty());
}

TEST(WebServer, CtrlCEndsTheWaitWithNull) {
    WebServer server(platform::probe_free_port());
    std::string unused;
    const auto result = wait_with(
        server,
        [&] {
            wait_until_serving(server);
            kill(getpid(), SIGINT);
            return std::string();
        },
        unused);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(server.interrupted());
    // Ctrl-C has its earlier handling back after the wait.
    struct sigaction now {};
    // With a null new action, sigaction only reads the current one. Expecting SIG_DFL assumes that
    // SIGINT had its default handling when the test began.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(WebServer, ReportsAPortThatCannotBeBound) {
    WebServer first(platform::probe_free_port());
    ASSERT_TRUE(first.listening());
    // first stays alive to the end of the test, so its port is still taken when second tries to
    // bind it.
    WebServer second(first.port());
    EXPECT_FALSE(second.listening());
    ASSERT_EQ(second.errors().size(), 1u);
    EXPECT_EQ(second.errors()[0].rfind("Cannot listen on 127.0.0.1 port " + std::to_string(first.port()) + ": ", 0), 0u)
        << second.errors()[0];
    // With no listening socket the wait returns null, the same as for Ctrl-C. interrupted() tells
    // the two apart: it is false here and true after the signal.
    EXPECT_EQ(second.wait_on_response_interruptible(), std::nullopt);
    EXPECT_FALSE(second.interrupted());
}
