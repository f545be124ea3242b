#include "wexlib/json/read.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// The builder must give what nlohmann's own parser gives: the same values in the same member
// order (== on ordered objects compares in order) and the same kinds of number (dump tells an
// integer from a real).
TEST(ParseJsonValue, SameValueAsNlohmannParse) {
    const std::string cases[] = {
        R"({"QueryResponse": {"Invoice": [{"Id": "1", "Line": [{"Amount": 450, "Detail": {"Qty": 6}}],
            "Balance": 370.0}, {"Id": "2", "Line": [], "Balance": 0}], "startPosition": 1}, "time": "t"})",
        R"({"z": 1, "a": 2, "m": {"y": [], "b": {}}})", // order as read, empty containers
        R"({"a": 1, "b": 2, "a": {"x": [3]}})",         // repeated name: first place, last value
        R"([1, -2, 18446744073709551615, 2.5, 1e300, -0.0, true, false, null])", // number kinds
        "\"Caf\xc3\xa9 \\u00e9 \\ud83d\\ude00 \\\" \\n\"",                       // texts and escapes
        R"([[[[[[[[[[{"deep": [[["x"]]]}]]]]]]]]]])",                            // nesting
        "  {\"ws\" :\t[ 1 ,2 ]\n}  ",                                            // white space around tokens
        "42",
    };
    for (const std::string& text : cases) {
        Json expected = Json::parse(text);
        Json got, fast;
        ASSERT_TRUE(wexlib::parse_json_value(text, got)) << text;
        EXPECT_EQ(got, expected) << text;
        EXPECT_EQ(got.dump(), expected.dump()) << text;
        EXPECT_EQ(got.type(), expected.type()) << text;
        // These are all plain texts: the single-pass reader takes them itself.
        ASSERT_TRUE(wexlib::parse_json_fast(text, fast)) << text;
        EXPECT_EQ(fast.dump(), expected.dump()) << text;
    }
}

// Texts the single-pass reader leaves to the library, which still reads them.
TEST(ParseJsonValue, RareFormsGoToTheLibrary) {
    const std::string cases[] = {"\xef\xbb\xbf{\"bom\": 1}", "[18446744073709551616, -9223372036854775809]"};
    for (const std::string& text : cases) {
        Json got, fast;
        EXPECT_FALSE(wexlib::parse_json_fast(text, fast)) << text.substr(0, 40);
        ASSERT_TRUE(wexlib::parse_json_value(text, got)) << text.substr(0, 40);
        EXPECT_EQ(got.dump(), Json::parse(text).dump()) << text.substr(0, 40);
    }
}

// Random documents of every kind of value, texts with escapes, controls and characters of
// one to four bytes, numbers of every form: the same value as the library's parser, every time.
TEST(ParseJsonValue, RandomDocumentsMatchTheLibrary) {
    std::mt19937 random(20261218);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string pieces[] = {"a",
                                  "Z",
                                  " ",
                                  "\\\"",
                                  "\\\\",
                                  "\\/",
                                  "\\n",
                                  "\\t",
                                  "\\u00e9",
                                  "\\u0000",
                                  "\\ud83d\\ude00",
                                  "\\u20AC",
                                  "\xc3\xa9",
                                  "\xe2\x82\xac",
                                  "\xf0\x9f\x98\x80",
                                  "'",
                                  "%"};
    const std::string numbers[] = {"0",
                                   "-0",
                                   "7",
                                   "-12",
                                   "4294967296",
                                   "9223372036854775807",
                                   "-9223372036854775808",
                                   "18446744073709551615",
                                   "0.5",
                                   "-0.0",
                                   "1e3",
                                   "1E-7",
                                   "2.50e+10",
                                   "123.456e-3",
                                   "1.7976931348623157e308",
                                   "5e-324"};
    std::function<std::string(int)> make = [&](int depth) -> std::string {
        switch (depth > 4 ? pick(3) + 2 : pick(6)) {
        case 0: {
            std::string text = "{";
            for (int i = 0, n = pick(5); i < n; ++i)
                text += (i ? "," : "") + std::string("\"k") + std::to_string(pick(4)) + "\":" + make(depth + 1);
            return text + "}";
        }
        case 1: {
            std::string text = "[";
            for (int i = 0, n = pick(5); i < n; ++i)
                text += (i ? ", " : "") + make(depth + 1);
            return text + "]";
        }
        case 2: {
            std::string text = "\"";
            for (int i = 0, n = pick(6); i < n; ++i)
                text += pieces[pick(std::size(pieces))];
            return text + "\"";
        }
        case 3:
            return numbers[pick(std::size(numbers))];
        default:
            return std::string(pick(3) == 0 ? "null" : pick(2) ? "true" : "false");
        }
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string text = make(0);
        Json got;
        ASSERT_TRUE(wexlib::parse_json_fast(text, got)) << text;
        EXPECT_EQ(got.dump(), Json::parse(text).dump()) << text;
    }
}

// Texts broken at random (a byte changed, dropped or repeated, the text cut short): read_json
// takes exactly the texts nlohmann's parser takes, with the same value, and words a refusal as
// that parser does (the reason with its line and column, and the offset).
TEST(ReadJson, BrokenTextsAreTakenOrRefusedAsByTheLibrary) {
    std::mt19937 random(512);
    const std::string bases[] = {
        R"({"QueryResponse": {"Invoice": [{"Id": "1", "Line": [{"Amount": 450, "Qty": -6}], "Balance": 370.0},
            {"Id": "2", "Note": "a\"b\u00e9\ud83d\ude00", "Ok": true, "No": null}], "startPosition": 1}})",
        "[1, -0, 2.5e3, \"x\", {\"a\": [false]}, \"\xc3\xa9\"]",
        "  \"text\"  ",
        "-12.5e-3",
    };
    const char bytes[] = {'{', '}', '[', ']', ',',  ':', '"', '\\',   '0',
                          '-', '.', 'e', ' ', '\n', 't', 'x', '\x80', '\0'};
    int refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = bases[random() % std::size(bases)];
        for (unsigned edits = 1 + random() % 2; edits > 0 && !text.empty(); --edits) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0:
                text[at] = bytes[random() % std::size(bytes)];
                break;
            case 1:
                text.erase(at, 1);
                break;
            case 2:
                text.insert(at, 1, text[at]);
                break;
            default:
                text.resize(at);
                break;
            }
        }
        Json got;
        wexlib::JsonReadError error;
        const bool read = wexlib::read_json(text, got, error);
        try {
            const Json expected = Json::parse(text);
            EXPECT_TRUE(read) << text;
            EXPECT_EQ(got.dump(), expected.dump()) << text;
        } catch (const Json::exception& e) {
            ++refused;
            EXPECT_FALSE(read) << text;
            const std::string what = e.what();
            EXPECT_EQ(error.reason, what.substr(what.find("] ") + 2)) << text;
            if (const auto* syntax = dynamic_cast<const Json::parse_error*>(&e)) {
                EXPECT_EQ(error.offset + 1, syntax->byte == 0 ? 1 : syntax->byte) << text;
            }
        }
    }
    EXPECT_GT(refused, 1000);
}

TEST(ParseJsonValue, RefusesWhatIsNotExactlyOneValue) {
    const std::string cases[] = {"",
                                 "   ",
                                 "{",
                                 R"({"a": })",
                                 R"({"a": 1} x)",
                                 R"([1, 2)",
                                 R"({"a" 1})",
                                 "{\"a\": \"\xff\"}" /* invalid UTF-8 */,
                                 R"([1,])",
                                 "nul",
                                 "\"\xed\xa0\x80\"" /* a surrogate in UTF-8 */,
                                 "\"\xc0\xaf\"" /* overlong */,
                                 R"("\ud83d")" /* lone high surrogate */,
                                 R"("\ude00")",
                                 R"("\x")",
                                 "\"tab\there\"",
                                 "01",
                                 "-",
                                 "1.",
                                 ".5",
                                 "1e",
                                 "+1",
                                 "1e400",
                                 "[1 2]",
                                 R"({"a":1,})",
                                 "[true, nan]"};
    for (const std::string& text : cases) {
        Json out;
        EXPECT_FALSE(wexlib::parse_json_value(text, out)) << text;
        EXPECT_FALSE(wexlib::parse_json_fast(text, out)) << text;
    }
}

TEST(ParseJsonValue, LargeObjectsKeepEveryMember) {
    // Many members after a large subtree: the case whose growth copies subtrees in the
    // library's parser.
    std::string text = R"({"big": [)";
    for (int i = 0; i < 2000; ++i)
        text += (i ? "," : "") + std::string(R"({"v": )") + std::to_string(i) + "}";
    text += "]";
    for (int i = 0; i < 100; ++i)
        text += ",\"m" + std::to_string(i) + "\": " + std::to_string(i);
    text += "}";
    Json got;
    ASSERT_TRUE(wexlib::parse_json_value(text, got));
    EXPECT_EQ(got.dump(), Json::parse(text).dump());
    EXPECT_EQ(got.size(), 101u);
    EXPECT_EQ(got["big"][1999]["v"], 1999);
    EXPECT_EQ(got.items().begin().key(), "big");
}

// Every read refuses nesting deeper than the limit, however the text reaches the reader (the
// single-pass reader and the library's parser behind it), with a syntax error that says so; a
// walk over a value that deep would overflow the stack.
TEST(ReadJson, RefusesNestingDeeperThanTheLimit) {
    const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    const std::size_t limit = wexlib::MAX_JSON_DEPTH;
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {nested(limit, "[", "]"), true},
        {nested(limit, "{\"a\": ", "}"), true},
        {nested(limit + 1, "[", "]"), false},
        {nested(limit + 1, "{\"a\": ", "}"), false},
        {"\xef\xbb\xbf" + nested(limit + 1, "[", "]"), false}, // a byte-order mark: the library's parser reads it
        {nested(100000, "[", "]"), false},
        {nested(100000, "{\"k\":[", "]}"), false},
        {std::string(100000, '['), false}, // never closed
    };
    for (const Case& c : cases) {
        Json out;
        wexlib::JsonReadError error;
        EXPECT_EQ(wexlib::read_json(c.text, out, error), c.valid) << c.text.substr(0, 40);
        EXPECT_EQ(wexlib::parse_json_value(c.text, out), c.valid) << c.text.substr(0, 40);
        if (!c.valid && c.text.size() > 2 * limit) {
            EXPECT_NE(error.reason.find("nesting deeper than 512 levels"), std::string::npos) << error.reason;
        }
    }
    Json out;
    wexlib::JsonReadError error;
    ASSERT_FALSE(wexlib::read_json("{\"a\":\n" + nested(limit, "[", "]") + "}", out, error));
    EXPECT_EQ(error.reason, "parse error at line 2, column 512: syntax error while parsing value - nesting deeper "
                            "than 512 levels");
    EXPECT_EQ(error.offset, 517u);
}

TEST(ReadJson, NumberBeyondADoubleIsARefusalNotAnException) {
    for (const char* text : {"1e400", "{\"format\": 1e400}", "[-1e999]"}) {
        Json out;
        wexlib::JsonReadError error;
        ASSERT_FALSE(wexlib::read_json(text, out, error)) << text;
        EXPECT_EQ(error.reason.rfind("number overflow parsing '", 0), 0u) << error.reason;
    }
}

// An object of many members, a quarter of them repeated: linear building (the quadratic one
// took minutes here), the first place and the last value of a repeated name, in both readers.
TEST(ReadJson, ObjectOfManyMembersKeepsTheLastOfARepeatedName) {
    const int count = 300000;
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    for (int i = 0; i < count; i += 4)
        text += ",\"k" + std::to_string(i) + "\": \"again\"";
    text += "}";
    for (const std::string& form : {text, "\xef\xbb\xbf" + text}) {
        Json out;
        ASSERT_TRUE(wexlib::parse_json_value(form, out));
        ASSERT_EQ(out.size(), static_cast<std::size_t>(count));
        auto first = out.items().begin();
        EXPECT_EQ(first.key(), "k0");
        EXPECT_EQ(first.value(), "again");
        EXPECT_EQ(out["k1"], 1);
        EXPECT_EQ(out["k299996"], "again");
        EXPECT_EQ(out["k299999"], 299999);
        EXPECT_EQ(std::prev(out.end()).key(), "k299999");
    }
}

} // namespace
