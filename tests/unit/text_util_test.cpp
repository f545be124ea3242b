// The shared text and codec helpers: UTF-8 checking, decoding and repair, percent-encoding,
// form decoding, splitting and spaced names, and the escaping of text for a terminal.

#include "wexlib/text_util.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wexlib;

// For valid input, repaired equals bytes: the repair must not touch well-formed text.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string repaired; // U+FFFD written as "?" below
};

// The search restarts from the beginning each time, yet it ends, because every round removes one
// three-byte mark and "?" never forms a new one.
std::string question_marks(std::string text) {
    for (size_t at; (at = text.find("\xEF\xBF\xBD")) != std::string::npos;)
        text.replace(at, 3, "?");
    return text;
}

TEST(TextUtf8, ValidityAndRepairFollowTheWellFormedTable) {
    // The count of marks follows from how far a sequence could still be valid. E2 82 is a proper
    // beginning that was cut off, so it gives one mark; in E0 80 AF the 80 may not follow E0, so
    // each of the three bytes gives its own.
    const Utf8Case cases[] = {
        {"ascii", "plain", true, "plain"},
        {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", false, "a?z"},
        {"overlong two bytes", "\xC0\xAF", false, "??"},
        {"overlong three bytes", "\xE0\x80\xAF", false, "???"},
        {"surrogate", "\xED\xA0\x80", false, "???"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, "????"},
        {"lead F5", "\xF5\x80", false, "??"},
        {"cut-off sequence is one replacement", "\xE2\x82", false, "?"},
        {"cut-off then ascii", "\xF0\x9F\x98z", false, "?z"},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(question_marks(utf8_or_replacement(c.bytes)), c.repaired) << c.name;
    }
}

TEST(TextUtf8, CodePointsDecodeAndEncodeBack) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF";
    std::vector<std::uint32_t> points;
    // next_code_point moves pos past what it decoded, and must do so for an invalid byte too, or
    // this loop would not end.
    for (size_t pos = 0; pos < text.size();)
        points.push_back(next_code_point(text, pos));
    EXPECT_EQ(points, (std::vector<std::uint32_t> {0x41, 0xE9, 0x20AC, 0x1F600, 0xFFFD}));
    std::string encoded;
    // Leaves out the last point, which stands for the invalid FF byte: U+FFFD would encode as
    // three bytes and not give FF back.
    for (size_t i = 0; i + 1 < points.size(); ++i)
        append_utf8(encoded, points[i]);
    EXPECT_EQ(encoded, text.substr(0, text.size() - 1));
}

// What a terminal is given for a text: controls made visible, everything else as it is,
// whether the text comes whole or cut at any byte.
TEST(TextTerminal, ControlCharactersAreShownEscapedInWholeTextAndInPieces) {
    const struct Case {
        const char* name;
        std::string text, shown;
    } cases[] = {
        {"plain text, tab and line feed", "a\tb\nc", "a\tb\nc"},
        {"retitle and clear", "Co\x1b]0;pwned\x07\x1b[2J", "Co\\x1b]0;pwned\\x07\\x1b[2J"},
        {"NUL, backspace, DEL", std::string("a\0b\bc\x7f", 6), "a\\x00b\\x08c\x7f"},
        {"line end CR LF", "row\r\nnext\r\n", "row\r\nnext\r\n"},
        {"a carriage return that overwrites", "paid\rdue", "paid\\x0ddue"},
        {"CR CR LF", "a\r\r\n", "a\\x0d\r\n"},
        {"C1 in UTF-8",
         "a\xC2\x9b"
         "2J\xC2\x85z",
         "a\\u009b2J\\u0085z"},
        {"letters made of continuation bytes 80 to 9F", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\xA0",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\xA0"},
        {"a lone 8-bit CSI",
         "a\x9b"
         "2J",
         "a\\x9b2J"},
        {"a lone continuation above 9F", "a\xA9z", "a\xA9z"},
        {"a sequence cut by a control", "\xE2\x82\x1b\x9b", "\xE2\x82\\x1b\\x9b"},
        {"C2 before ASCII",
         "\xC2"
         "a\x9b",
         "\xC2"
         "a\\x9b"},
        {"ends with CR", "a\r", "a\\x0d"},
        {"ends with C2", "a\xC2", "a\xC2"},
    };
    for (const Case& c : cases) {
        // Runs from 0 to the full length, so either piece may be empty. A cut between CR and LF
        // shows that the escaper holds a CR back until the next byte tells whether it belongs to a
        // line end; a C2 byte is a similar case.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            TerminalEscaper escaper;
            std::string shown;
            escaper.escape(std::string_view(c.text).substr(0, cut), shown);
            escaper.escape(std::string_view(c.text).substr(cut), shown);
            // Brings out a byte still held back: a final CR becomes \x0d, and a final C2 is passed
            // on as it is.
            escaper.finish(shown);
            EXPECT_EQ(shown, c.shown) << c.name << ", cut at " << cut;
        }
    }
    // A flush between a C2 byte and a C1 continuation must not let the two join on the terminal.
    TerminalEscaper escaper;
    std::string shown;
    escaper.escape("a\xC2", shown);
    escaper.finish(shown);
    // The literal is split because a hex escape takes in every hex digit that follows, and the 2
    // would become part of it.
    escaper.escape("\x9b"
                   "2J",
                   shown);
    EXPECT_EQ(shown, "a\xC2\\x9b2J");
}

TEST(TextCodec, PercentEncodingAndFormDecoding) {
    EXPECT_EQ(percent_encode("a b+c/d~e.f_g-h"), "a%20b%2Bc%2Fd~e.f_g-h");
    // The second argument names characters to leave unencoded in addition to the usual ones.
    EXPECT_EQ(percent_encode("a/b=", "/"), "a/b%3D");
    EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
    // A raw plus is a space, while %2B gives a real plus. Malformed escapes such as %zz, and %4
    // cut off at the end, stay as they are.
    EXPECT_EQ(form_decode("a+b%2Bc%zz%4"), "a b+c%zz%4");
    EXPECT_EQ(form_decode("%c3%A9"), "\xC3\xA9");
    EXPECT_EQ(hex_digit_value('f'), 15);
    // Failure is -1 because 0 is the value of a real digit.
    EXPECT_EQ(hex_digit_value('G'), -1);
}

TEST(TextCodec, HtmlEscapingKeepsTheApostropheOnlyWhenAsked) {
    const std::string text = "Tom & Jerry's <b class=\"x\">caf\xC3\xA9</b>";
    // The ampersands of the inserted entities are not escaped a second time, and bytes above ASCII
    // pass through.
    EXPECT_EQ(html_escape(text), "Tom &amp; Jerry&#39;s &lt;b class=&quot;x&quot;&gt;caf\xC3\xA9&lt;/b&gt;");
    EXPECT_EQ(html_escape(text, false), "Tom &amp; Jerry's &lt;b class=&quot;x&quot;&gt;caf\xC3\xA9&lt;/b&gt;");
}

TEST(TextWords, SplitKeepsEmptyPartsAndNamesAreSpaced) {
    // The number of parts is the number of separators plus one: three slashes give four parts, and
    // an empty text gives one empty part.
    EXPECT_EQ(split("a//b/", '/'), (std::vector<std::string> {"a", "", "b", ""}));
    EXPECT_EQ(split("", '.'), (std::vector<std::string> {""}));
    EXPECT_EQ(split("Line.Amount", '.'), (std::vector<std::string> {"Line", "Amount"}));
    EXPECT_EQ(spaced_name("ProfitAndLoss"), "Profit And Loss");
    // Each capital after the first position gets its own space; a run of capitals is not kept
    // together.
    EXPECT_EQ(spaced_name("aPI"), "a P I");
    // Inserted values are not scanned again, so a value that itself contains %s stays literal.
    EXPECT_EQ(fill("%s of %s", {"1", "%s"}), "1 of %s");
}

} // namespace
