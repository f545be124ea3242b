#include "wexlib/json_parse.hpp"

#include <gtest/gtest.h>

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
        R"({"z": 1, "a": 2, "m": {"y": [], "b": {}}})",                      // order as read, empty containers
        R"({"a": 1, "b": 2, "a": {"x": [3]}})",                              // repeated name: first place, last value
        R"([1, -2, 18446744073709551615, 2.5, 1e300, -0.0, true, false, null])",  // number kinds
        "\"Caf\xc3\xa9 \\u00e9 \\ud83d\\ude00 \\\" \\n\"",                   // texts and escapes
        R"([[[[[[[[[[{"deep": [[["x"]]]}]]]]]]]]]])",                       // nesting
        "  {\"ws\" :\t[ 1 ,2 ]\n}  ",                                        // white space around tokens
        "42",
    };
    for (const std::string& text : cases) {
        Json expected = Json::parse(text);
        Json got;
        ASSERT_TRUE(wexlib::parse_json_value(text, got)) << text;
        EXPECT_EQ(got, expected) << text;
        EXPECT_EQ(got.dump(), expected.dump()) << text;
        EXPECT_EQ(got.type(), expected.type()) << text;
    }
}

TEST(ParseJsonValue, RefusesWhatIsNotExactlyOneValue) {
    const std::string cases[] = {"", "   ", "{", R"({"a": })", R"({"a": 1} x)", R"([1, 2)", R"({"a" 1})",
                                 "{\"a\": \"\xff\"}" /* invalid UTF-8 */, R"([1,])", "nul"};
    for (const std::string& text : cases) {
        Json out;
        EXPECT_FALSE(wexlib::parse_json_value(text, out)) << text;
    }
}

TEST(ParseJsonValue, LargeObjectsKeepEveryMember) {
    // Many members after a large subtree: the case whose growth copies subtrees in the
    // library's parser.
    std::string text = R"({"big": [)";
    for (int i = 0; i < 2000; ++i) text += (i ? "," : "") + std::string(R"({"v": )") + std::to_string(i) + "}";
    text += "]";
    for (int i = 0; i < 100; ++i) text += ",\"m" + std::to_string(i) + "\": " + std::to_string(i);
    text += "}";
    Json got;
    ASSERT_TRUE(wexlib::parse_json_value(text, got));
    EXPECT_EQ(got.dump(), Json::parse(text).dump());
    EXPECT_EQ(got.size(), 101u);
    EXPECT_EQ(got["big"][1999]["v"], 1999);
    EXPECT_EQ(got.items().begin().key(), "big");
}

} // namespace
