// The trace's secret masking and the status line's drawing, without a network or a terminal.

#include "wexlib/progress.hpp"
#include "wexlib/trace.hpp"

#include "http_fake_transport.hpp"

#include <gtest/gtest.h>

namespace {

using wexlib::StatusLine;
using wexlib::http::SecretMask;

TEST(SecretMask, MasksSecretsByNameAndByValue) {
    SecretMask mask;
    // This value holds a slash and a plus, so it looks different when percent-encoded; the last
    // case below expects both forms to be masked.
    mask.add("s3cr3t/value+x");
    mask.add("abc"); // too short to mask
    struct Case {
        // An empty body means that only the URL form is checked for this input.
        std::string input, url, body;
    };
    const Case cases[] = {
        {"https://h/p?code=Q1&state=2718&realmId=9", "https://h/p?code=***&state=2718&realmId=9",
         "code=***&state=2718&realmId=9"},
        {"http://127.0.0.1:9/?access_token=A&refresh_token=R&name=Caf%C3%A9#top",
         "http://127.0.0.1:9/?access_token=***&refresh_token=***&name=Caf%C3%A9#top", ""},
        {"https://h/both_req1?cli=gAAAAB-token", "https://h/both_req1?cli=***", ""},
        {"https://h/p/s3cr3t/value+x/q", "https://h/p/***/q", ""},
        {"https://h/p?x=s3cr3t%2Fvalue%2Bx", "https://h/p?x=***", ""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(mask.url(k.input), k.url);
        // One input has no query and gives npos here. Its body is empty, so q is then not used.
        const size_t q = k.input.find('?');
        if (!k.body.empty()) {
            EXPECT_EQ(mask.body(k.input.substr(q + 1)), k.body);
        }
    }
    // The first value contains an escaped quote, and masking has to run to the real end of the
    // string or its tail would show. A code member stays readable in JSON, although code= is
    // masked in a form.
    EXPECT_EQ(
        mask.body("{\"access_token\" : \"e\\\"y\", \"n\":{\"refresh_token\":\"R\"},\"code\":\"610\",\"t\":\"abc\"}"),
        "{\"access_token\" : \"***\", \"n\":{\"refresh_token\":\"***\"},\"code\":\"610\",\"t\":\"abc\"}");
    EXPECT_EQ(mask.body("{\"token\": \"s3cr3t/value+x\"}"), "{\"token\": \"***\"}");
    EXPECT_EQ(mask.body("plain text with s3cr3t/value+x inside"), "plain text with *** inside");
    // The scheme word is kept so that the trace still shows the kind of authorization. Header
    // names match in any letter case, as the next check shows.
    EXPECT_EQ(mask.header({"Authorization", "Basic QUJDOmRlZg=="}), "Basic ***");
    EXPECT_EQ(mask.header({"authorization", "Bearer eyJ.x.y"}), "Bearer ***");
    EXPECT_EQ(mask.header({"Set-Cookie", "a=b"}), "***");
    EXPECT_EQ(mask.header({"intuit_tid", "1-abc"}), "1-abc");
}

// A token answer is learnt from its parsed members, whatever its raw text looks like: a
// byte-order mark first, escaped names, secrets nested deep; a text that is not JSON adds none.
TEST(SecretMask, LearnsTheSecretsOfAnAnswerByTheirDecodedNames) {
    SecretMask mask;
    mask.learn("\xEF\xBB\xBF{\"access_token\":\"tokenBOM1\"}");
    mask.learn(R"({"refresh\u005ftoken":"tokenESC2","a":[{"b":{"Token":"tokenDEEP3"}}],"x":"plain4"})");
    // The secret name sits on an outer object, so strings nested anywhere beneath it have to be
    // learnt as well.
    mask.learn(R"({"id_token":{"parts":["tokenPART5"]}})");
    mask.learn("access_token=tokenFORM6");
    // values() is given bare text without any names, so what is masked here shows exactly which
    // values were learnt.
    EXPECT_EQ(mask.values("tokenBOM1 tokenESC2 tokenDEEP3 tokenPART5 plain4 tokenFORM6"),
              "*** *** *** *** plain4 tokenFORM6");
    // This mask has learnt nothing, so the masking below rests on member names alone. The
    // byte-order mark and the escaped spelling of the name must come out unchanged.
    const SecretMask fresh;
    EXPECT_EQ(fresh.body("\xEF\xBB\xBF {\"access_token\":\"A1b2\"}"), "\xEF\xBB\xBF {\"access_token\":\"***\"}");
    EXPECT_EQ(fresh.body(R"({"n":{"client\u005Fsecret":"S1s2","code":"610"}})"),
              R"({"n":{"client\u005Fsecret":"***","code":"610"}})");
}

TEST(SecretMask, TraceLevelsOfTheVariable) {
    EXPECT_EQ(wexlib::http::trace_level_of(nullptr), 0);
    EXPECT_EQ(wexlib::http::trace_level_of(""), 0);
    EXPECT_EQ(wexlib::http::trace_level_of("0"), 0);
    EXPECT_EQ(wexlib::http::trace_level_of("1"), 1);
    // Text that is set but is not a known level turns on the lowest tracing, and numbers above 2
    // are held at 2.
    EXPECT_EQ(wexlib::http::trace_level_of("yes"), 1);
    EXPECT_EQ(wexlib::http::trace_level_of("2"), 2);
    EXPECT_EQ(wexlib::http::trace_level_of("9"), 2);
}

TEST(TracingTransport, ANetworkFailureIsTracedAndPassedOn) {
    testing_support::FakeTransport fake;
    SecretMask mask;
    std::vector<std::string> lines;
    auto traced = wexlib::http::make_tracing_transport(
        fake, 2, [&](const std::string& l) { lines.push_back(l); }, mask);
    // The last field is the attempt number: attempt 3 is traced as retry 2.
    wexlib::http::Request request {"POST", "https://h/t", {{"Authorization", "Basic x"}}, "refresh_token=R", 3};
    // No answer has been given to the fake yet, so sending fails, and the tracing layer must let
    // the exception through after writing its lines.
    EXPECT_THROW(traced->send(request), wexlib::NetworkError);
    ASSERT_EQ(lines.size(), 3u);
    // Only the beginning is compared, because the elapsed time that follows in the parentheses
    // varies.
    EXPECT_EQ(lines[0].rfind("POST https://h/t -> no answer (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", retry 2): Network failure reaching test"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "> Authorization: Basic ***");
    EXPECT_EQ(lines[2], "> refresh_token=***");

    // The length is given explicitly because the text contains a NUL: 8 bytes before it, the NUL
    // itself and 6 after it make 15.
    fake.answer(200, std::string("%PDF-1.4\0binary", 15), {{"Content-Type", "application/pdf"}});
    lines.clear();
    traced->send({"GET", "https://h/pdf", {}, "", 1});
    EXPECT_EQ(lines.back(), "< [15 bytes of application/pdf]");
}

TEST(StatusLine, DrawsInPlaceRateLimitedAndErases) {
    std::string screen;
    auto now = std::chrono::steady_clock::time_point {};
    // The clock reads now by reference, so the test moves time by changing that variable and never
    // sleeps.
    StatusLine line(
        true, [&](std::string_view t) { screen += t; }, std::chrono::milliseconds(100), [&] { return now; });
    line.set("request", "1 s");
    // A carriage return followed by the erase-to-end-of-line sequence removes a longer earlier
    // text before the new one is drawn.
    EXPECT_EQ(screen, "\r\x1b[K1 s");
    now += std::chrono::milliseconds(50);
    line.set("request", "1.05 s"); // too soon: not redrawn
    EXPECT_EQ(screen, "\r\x1b[K1 s");
    line.set("records", "200 records"); // a new part draws at once
    // The held-back 1.05 s appears here too: a skipped redraw still stores its text for the next
    // one.
    EXPECT_EQ(screen, "\r\x1b[K1 s\r\x1b[K1.05 s | 200 records");
    screen.clear();
    // An empty text removes the part, and this redraws at once although the clock has not moved
    // since the last drawing.
    line.set("request", "");
    now += std::chrono::milliseconds(200);
    line.set("records", "");
    EXPECT_EQ(screen, "\r\x1b[K200 records\r\x1b[K");
    EXPECT_EQ(line.text(), "");

    screen.clear();
    StatusLine off(false, [&](std::string_view t) { screen += t; });
    off.set("request", "1 s");
    // Erasing must be silent as well, so that a switched-off line sends no control sequences into
    // redirected output.
    off.erase();
    EXPECT_EQ(screen, "");
    // Seconds are cut off, not rounded: 2500 ms shows as 2 s.
    EXPECT_EQ(wexlib::transfer_progress_text(std::chrono::milliseconds(2500), 1234567),
              "Waiting for the service: 2 s, 1.2 MB received");
}

} // namespace
