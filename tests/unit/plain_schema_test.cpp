// The quick look at settings documents before the schema validator: it may only say yes where
// the validator says yes, so that every refusal keeps the validator's own message.

#include "wexlib/config.hpp"
#include "wexlib/plain_schema.hpp"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

TEST(PlainSchema, SaysYesOnlyWhereTheValidatorDoes) {
    const Json settings = Json::parse(R"({"type": "object", "additionalProperties": false, "properties": {
        "format": {"type": "string", "enum": ["csv", "json", "tsv"]},
        "key": {"type": "string", "minLength": 2},
        "section": {"type": "object", "additionalProperties": false,
                    "properties": {"host": {"type": "string"}}}}})");
    struct Case {
        const char* doc;
        bool valid; // the validator's verdict
        bool plain; // whether the quick look can tell
    } cases[] = {
        {R"({})", true, true},
        {R"({"format": "csv", "key": "ab", "section": {"host": "h"}})", true, true},
        {R"({"key": "é!"})", true, true},  // two characters in three bytes
        {R"({"key": "é"})", false, false}, // one character in two bytes
        {R"({"format": "xml"})", false, false},
        {R"({"format": 1})", false, false},
        {R"({"format": null})", false, false},
        {R"({"other": "x"})", false, false},
        {R"({"section": {"host": "h", "port": 1}})", false, false},
        {R"({"section": {"host": ["h"]}})", false, false},
        {R"({"section": "h"})", false, false},
        {R"([])", false, false},
        {R"("text")", false, false},
    };
    for (const Case& c : cases) {
        const Json doc = Json::parse(c.doc);
        EXPECT_EQ(wexlib::plainly_conforms(settings, doc), c.plain) << c.doc;
        std::string location, message, full;
        EXPECT_EQ(wexlib::validate_json(settings, doc, location, message, full), c.valid) << c.doc;
        if (!c.valid) {
            EXPECT_FALSE(message.empty()) << c.doc;
        }
    }

    // A schema built in code holds its numbers as signed ones (the installation file's).
    const Json built = {{"type", "object"}, {"properties", {{"key", {{"type", "string"}, {"minLength", 1}}}}}};
    EXPECT_TRUE(wexlib::plainly_conforms(built, Json::parse(R"({"key": "k"})")));
    EXPECT_FALSE(wexlib::plainly_conforms(built, Json::parse(R"({"key": ""})")));
    const Json negative = {{"type", "string"}, {"minLength", -1}};
    EXPECT_FALSE(wexlib::plainly_conforms(negative, Json("k")));

    // A keyword it does not know leaves the verdict to the validator.
    for (const char* schema : {R"({"type": "object", "required": ["a"]})", R"({"type": "integer"})",
                               R"({"type": ["string", "null"]})", R"({"properties": {"a": {"pattern": "^x"}}})"}) {
        const Json s = Json::parse(schema);
        EXPECT_FALSE(wexlib::plainly_conforms(s, Json::parse(R"({"a": "x"})"))) << schema;
    }
}

} // namespace
