/*
 * Checks the exact text the JSON writers produce and the position details the parser reports for
 * bad input. Fixed tables drive the line writer, the real-number formatter and the plain-number
 * path, each row pairing an input with its expected text. append_plain_number may decline a token,
 * but whatever it accepts must match what reading the token and formatting the result would show.
 * For random tokens shown_number supplies that reference, and it relies on format_real, so a
 * failure in the FormatReal table can surface in the random check too.
 */
#include "wexlib/json/write.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

using wexlib::Json;

TEST(LineJson, SeparatorsEscapesAndNumberKinds) {
    struct Case {
        std::string input; // JSON text parsed into an ordered value
        std::string expected;
    };
    const Case cases[] = {
        {R"({"b": 1, "a": [1, 2.5, 100.0, true, null], "c": {}})",
         R"({"b": 1, "a": [1, 2.5, 100.0, true, null], "c": {}})"},
        {R"({"z":1,"y":2})", R"({"z": 1, "y": 2})"}, // member order as read
        {R"("quote \" backslash \\ slash /")", R"("quote \" backslash \\ slash /")"},
        {R"("\b\f\n\r\t\u0001\u007f")", R"("\b\f\n\r\t\u0001\u007f")"},
        {"\"Caf\xc3\xa9\"", R"("Caf\u00e9")"},
        {"\"\xf0\x9f\x98\x80\"", R"("\ud83d\ude00")"}, // beyond the BMP: a surrogate pair
        {"-0.0", "-0.0"},
        {"1e300", "1e+300"},
        {"123456789012345678", "123456789012345678"},
        {"0.1", "0.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wexlib::to_line_json(Json::parse(c.input)), c.expected) << c.input;
}

TEST(LineJson, InvalidUtf8BecomesReplacementCharacter) {
    std::string out;
    wexlib::append_json_string(out, std::string("a\xff"
                                                "b\xc3",
                                                4));
    EXPECT_EQ(out, R"("a\ufffdb\ufffd")");
}

TEST(FormatReal, ShortestRoundTripPositionalForEveryAmount) {
    struct Case {
        double value;
        const char* expected;
    };
    // The switch to an exponent is pinned from both sides: 0.0001 and 9999999999999998.0 stay
    // positional, 0.00001 and 1e16 do not.
    const Case cases[] = {
        {100.0, "100.0"},
        {2.5, "2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {362.07, "362.07"},
        {100000.0, "100000.0"}, // to_chars alone gives "1e+05"
        {200000.0, "200000.0"},
        {1000000.0, "1000000.0"},
        {100000000.0, "100000000.0"},
        {-2500000.0, "-2500000.0"},
        {0.05, "0.05"},
        {1234567.89, "1234567.89"},
        {0.0001, "0.0001"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"}, // outside the positional range
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1e300, "1e+300"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
    };
    for (const Case& c : cases) {
        const std::string text = wexlib::format_real(c.value);
        EXPECT_EQ(text, c.expected);
        // Reading the text back must give the same double. Since -0.0 == 0.0, only the text
        // comparison above guards the sign of zero.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
    }
}

// What a row shows for a number token read into a number: a whole number's digits, a real's
// format_real.
std::string shown_number(const std::string& token) {
    // Without a point or exponent the token is a whole number. Negative ones go through the signed
    // reader, so "-0" shows as "0"; the others go through the unsigned one, which reaches 2^64 -
    // 1.
    if (token.find_first_of(".eE") == std::string::npos) {
        if (token[0] == '-') return std::to_string(std::strtoll(token.c_str(), nullptr, 10));
        return std::to_string(std::strtoull(token.c_str(), nullptr, 10));
    }
    return wexlib::format_real(std::strtod(token.c_str(), nullptr));
}

TEST(PlainNumber, ShowsWhatTheNumberReadWouldShow) {
    struct Case {
        const char* token;
        const char* expected; // nullptr: left to the number read
    };
    const Case cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"-12", "-12"},
        {"999999999999999999", "999999999999999999"},
        {"1000000000000000000", nullptr}, // 19 digits: perhaps beyond 64 bits
        {"450.00", "450.0"},
        {"0.10", "0.1"},
        {"-0.0", "-0.0"},
        {"0.0001", "0.0001"},
        {"0.00001", nullptr}, // format_real writes 1e-05
        {"0.000100", "0.0001"},
        {"123456789012345.0", "123456789012345.0"},
        {"12345678901234.56", nullptr}, // 16 significant digits
        {"0.123456789012345", "0.123456789012345"},
        {"1.000000000000000000001", nullptr},
        {"198.0 \n", "198.0"},
        {"1e2", nullptr},
        {"1.5E3", nullptr},
        {"01", nullptr},
        {"1.", nullptr},
        {".5", nullptr},
        {"-", nullptr},
        {"+1", nullptr},
        {"1x", nullptr},
        {"true", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // The "<" already in the buffer shows that an accepted number is appended, and that a
        // declined token leaves the buffer as it was.
        std::string out = "<";
        const bool taken = wexlib::append_plain_number(out, c.token);
        EXPECT_EQ(taken, c.expected != nullptr) << c.token;
        EXPECT_EQ(out, taken ? "<" + std::string(c.expected) : "<") << c.token;
    }
    // Random decimals of every length, sign, leading and trailing zeros: each taken one shows
    // what reading it would, and most short ones are taken.
    std::mt19937 random(27);
    // Draws come from the one generator above. Its seed is fixed, so a failing token turns up
    // again on the next run.
    const auto digits = [&](std::size_t count, bool nonzero_first) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += static_cast<char>('0' + (i == 0 && nonzero_first ? 1 + random() % 9 : random() % 10));
        return text;
    };
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::size_t whole = random() % 18;
        std::string token = random() % 3 == 0 ? "-" : "";
        token += whole == 0 ? "0" : digits(whole, true);
        if (random() % 4 != 0) {
            token += '.';
            // Up to five zeros after the point bring some values below 0.0001, where format_real
            // changes to an exponent.
            token += std::string(random() % 3 == 0 ? random() % 6 : 0, '0');
            token += digits(1 + random() % 16, false);
            token += std::string(random() % 3, '0');
        }
        std::string out;
        if (!wexlib::append_plain_number(out, token)) continue;
        ++taken;
        ASSERT_EQ(out, shown_number(token)) << token;
    }
    // Declined tokens are skipped above, so without this floor a function that declined everything
    // would pass.
    EXPECT_GT(taken, 8000);
}

TEST(ParseJson, SyntaxErrorGivesReasonLineColumnAndOffset) {
    Json value;
    std::string error;
    // Line and column count from 1, the offset from 0. The first line takes offsets 0 to 1 and the
    // second 2 to 11, so after two spaces the first "o" of "oops" is at 14.
    ASSERT_FALSE(wexlib::parse_json("{\n  \"a\": 1,\n  oops\n}", value, error));
    EXPECT_NE(error.find("line 3 column 3 (char 14)"), std::string::npos) << error;
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
    ASSERT_FALSE(wexlib::parse_json("", value, error));
    EXPECT_NE(error.find("line 1 column 1 (char 0)"), std::string::npos) << error;
    ASSERT_TRUE(wexlib::parse_json(R"({"b": 1, "a": 2})", value, error));
    // The first key must be "b" as read; sorted members would put "a" first.
    EXPECT_EQ(value.begin().key(), "b");
}

TEST(IndentedJson, ConfigurationLayout) {
    Json record = Json::parse(R"({"company": "123", "name": "Caf\u00e9", "empty": {}})");
    // An empty object stays "{}" on its line, whereas a filled array below puts even a single
    // element on a line of its own.
    EXPECT_EQ(wexlib::to_indented_json(record),
              "{\n  \"company\": \"123\",\n  \"name\": \"Caf\\u00e9\",\n  \"empty\": {}\n}");
    EXPECT_EQ(wexlib::to_indented_json(Json::parse(R"({"a": {"b": [1]}})")),
              "{\n  \"a\": {\n    \"b\": [\n      1\n    ]\n  }\n}");
}

} // namespace
