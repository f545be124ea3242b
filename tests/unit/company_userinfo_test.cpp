// The one-line text of each kind of value in Intuit's user information.

#include "controllers/company.hpp"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

TEST(CompanyUserInfoText, EachKindOfValueOnOneLine) {
    struct Case {
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {R"("Zoë Müller")", "Zoë Müller"},
        {R"("")", ""},
        {"42", "42"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"true", "True"},
        {"false", "False"},
        {"null", "null"},
        {"2.5", "2.5"},
        {"0.1", "0.1"},
        {"100.0", "100.0"},
        {"1e-7", "1e-07"},
        {R"({"b": 1, "a": {"c": [true, null]}})", R"({"b": 1, "a": {"c": [true, null]}})"},
        {R"(["x\ny", "é"])", R"(["x\ny", "\u00e9"])"},
        {"[]", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(controllers::userinfo_value_text(Json::parse(c.json)), c.text);
    }
}

} // namespace
