// The one-level merge of edit.

#include "controllers/edit.hpp"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Both tests start from this text and parse it afresh for each case, so no case sees another's
// changes. Its member order matters: the expected results repeat it.
const char* STORED = R"({"Id": "130", "SyncToken": "2", "CustomerRef": {"value": "1", "name": "Amy's Bird Sanctuary"},
  "Line": [{"Id": "1", "Amount": 100}, {"Id": "2", "Amount": 50}], "PrivateNote": "old", "Balance": 150})";

struct Case {
    const char* name;
    const char* changes;
    const char* expected;
};

TEST(MergeEdit, OneLevelInPlaceNewAtEndValuesWhole) {
    // A null is stored as a value and does not remove the member. In the second case PrivateNote
    // turns null in its old place between Line and Balance, while DueDate and DocNumber, absent
    // from the stored map, are added after Balance in that order.
    const Case cases[] = {
        {"a changed member keeps its place", R"({"PrivateNote": "new"})",
         R"({"Id": "130", "SyncToken": "2", "CustomerRef": {"value": "1", "name": "Amy's Bird Sanctuary"},
             "Line": [{"Id": "1", "Amount": 100}, {"Id": "2", "Amount": 50}], "PrivateNote": "new", "Balance": 150})"},
        {"new members follow in the order of the changes",
         R"({"DueDate": "2026-04-01", "PrivateNote": null, "DocNumber": "9"})",
         R"({"Id": "130", "SyncToken": "2", "CustomerRef": {"value": "1", "name": "Amy's Bird Sanctuary"},
             "Line": [{"Id": "1", "Amount": 100}, {"Id": "2", "Amount": 50}], "PrivateNote": null, "Balance": 150,
             "DueDate": "2026-04-01", "DocNumber": "9"})"},
        {"a nested object and a list are replaced whole", R"({"Line": [{"Amount": 5}], "CustomerRef": {"value": "2"}})",
         R"({"Id": "130", "SyncToken": "2", "CustomerRef": {"value": "2"}, "Line": [{"Amount": 5}],
             "PrivateNote": "old", "Balance": 150})"},
        {"an Id in the changes wins", R"({"Id": "999"})",
         R"({"Id": "999", "SyncToken": "2", "CustomerRef": {"value": "1", "name": "Amy's Bird Sanctuary"},
             "Line": [{"Id": "1", "Amount": 100}, {"Id": "2", "Amount": 50}], "PrivateNote": "old", "Balance": 150})"},
        {"no changes keep the stored map", "{}", STORED},
    };
    for (const Case& c : cases) {
        // The expected text is parsed and dumped as well, so its line breaks and indentation do
        // not count.
        Json merged = controllers::Edit::merge(Json::parse(STORED), Json::parse(c.changes));
        // dump() compares member order as well as values.
        EXPECT_EQ(merged.dump(), Json::parse(c.expected).dump()) << c.name;
    }
}

} // namespace

namespace {

// Lines follow the order of the changes, and a member given its stored value yields none: Balance
// is 150 on both sides, so only PrivateNote is listed. "(none)" marks a member that was absent
// before, as distinct from null. Nested objects are shown whole in compact form, and when nothing
// differs a single line says so.
TEST(MergeEdit, ChangedMembersShowBeforeAndAfterOfWhatDiffers) {
    const struct {
        const char* changes;
        std::vector<std::string> lines;
    } cases[] = {
        {R"({"PrivateNote": "new", "Balance": 150})", {"PrivateNote: \"old\" \u2192 \"new\""}},
        {R"({"DueDate": "2026-04-01", "PrivateNote": null})",
         {"DueDate: (none) \u2192 \"2026-04-01\"", "PrivateNote: \"old\" \u2192 null"}},
        {R"({"CustomerRef": {"value": "2"}})",
         {"CustomerRef: {\"value\":\"1\",\"name\":\"Amy's Bird Sanctuary\"} \u2192 {\"value\":\"2\"}"}},
        {R"({"Id": "130", "SyncToken": "2"})", {"No member changes"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controllers::Edit::changed_members(Json::parse(STORED), Json::parse(c.changes)), c.lines)
            << c.changes;
}

} // namespace
