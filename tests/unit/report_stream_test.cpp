// The streaming report path against the tree path it stands in for: the same bytes on the
// sandbox's answers for every report and on random documents, and nothing at all written for
// every answer it leaves to the tree path (which then refuses or reads it).

#include "controllers/report.hpp"
#include "models.hpp"
#include "qbo/faults.hpp"
#include "views.hpp"
#include "wexlib/json/read.hpp"
#include "wexlib/service_error.hpp"

#ifdef VARMO_SANDBOX_SEED_FILE
#include "reports.hpp"
#include "store.hpp"
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>

namespace {

using Json = controllers::Report::Json;

class ReportStream : public testing::Test {
protected:
    // What `varmo report` shows through the tree path, or nullopt when it fails.
    std::optional<std::string> tree(const std::string& text, OutputFormat format) {
        Json document;
        if (!wexlib::parse_json_value(text, document) || !document.is_object() || qbo::json_fault(document))
            return std::nullopt;
        try {
            controllers::Report report(model, view);
            return report.report_text(std::move(document), false, format) + "\n";
        } catch (const wexlib::KeyError&) {
            return std::nullopt;
        }
    }
    // What the streaming path writes, or nullopt when it leaves the answer to the tree path.
    std::optional<std::string> stream(std::string text, OutputFormat format) {
        controllers::Report report(model, view);
        std::ostringstream out;
        const bool taken = report.stream_report(text, format, out);
        if (!taken) {
            EXPECT_EQ(out.str(), "") << text.substr(0, 200);
            return std::nullopt;
        }
        return out.str();
    }
    // Both paths on one answer; true when the streaming path took it.
    bool compare(const std::string& text) {
        bool taken = true;
        for (OutputFormat format : {OutputFormat::csv, OutputFormat::tsv, OutputFormat::json}) {
            const auto streamed = stream(text, format);
            const auto expected = tree(text, format);
            if (!streamed) {
                taken = false;
                continue;
            }
            EXPECT_TRUE(expected.has_value()) << "streamed what the tree path refuses: " << text.substr(0, 300);
            if (expected) {
                EXPECT_TRUE(*streamed == *expected) << text.substr(0, 300);
            }
        }
        return taken;
    }

    Model model {"varmo", "0.83"};
    VarmoConsoleView view;
};

TEST_F(ReportStream, WorkedExampleAndTheRefusalsOfTheTreePath) {
    std::ifstream in(std::string(VARMO_TESTDATA_DIR) + "/report/worked_example.json");
    const std::string example((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(compare(example));
    // Answers the streaming path leaves alone: not an object, a syntax error, trailing text, a
    // repeated name, a fault, a header without Time, a heading without ColTitle, a number
    // beyond a double, text that is not UTF-8, a lone surrogate, deep nesting.
    const std::string refused[] = {
        "[]",
        "",
        R"({"Rows": {"Row": [)",
        R"({"Rows": {}} x)",
        R"({"Rows": {}, "Rows": {}})",
        R"({"Rows": {"Row": [{"ColData": [{"value": "a", "value": "b"}]}]}})",
        R"({"Fault": {"Error": [{"Message": "m"}]}})",
        R"({"Header": {"ReportName": "X"}})",
        R"({"Columns": {"Column": [{"ColType": "x"}]}})",
        R"({"Rows": {"Row": [{"ColData": [{"value": 1e400}]}]}})",
        "{\"Rows\": {\"Row\": [{\"ColData\": [{\"value\": \"\xff\"}]}]}}",
        R"({"Rows": {"Row": [{"ColData": [{"value": "\ud800"}]}]}})",
        R"({"Rows": {"Row": [{"ColData": [{"value": "\udc00"}]}]}})",
        R"({"Rows": {"Row": [{"ColData": [{"value": "\ud800\u0041"}]}]}})",
        R"({"Rows": {"Row": [{"ColData": [{"value": "a", "id": "1", "id": "2"}]}]}})",
        R"({"Rows": {"Row": [{"ColData": [{"value": "a"}, [1, 01]]}]}})",
        "{\"a\": \"tab\there\"}",
        R"({"a": tru})",
        std::string("{\"a\": ") + std::string(600, '[') + std::string(600, ']') + "}",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(compare(text)) << text.substr(0, 80);
    // An object of many members, each name once, is taken; a repeat at its end is refused.
    std::string wide = R"({"Rows": {"Row": []})";
    for (int i = 0; i < 20000; ++i)
        wide += ", \"m" + std::to_string(i) + "\": " + std::to_string(i);
    EXPECT_TRUE(compare(wide + "}"));
    EXPECT_FALSE(compare(wide + ", \"m7\": 0}"));
    // Taken: a header that is not the report's is walked like any member, numbers and nested
    // values in cells, escapes.
    EXPECT_TRUE(compare(R"({"Header": {"Rows": {"Row": [{"ColData": [{"value": 2.50}, {"value": -0}, {}, 7]}]}},
        "Columns": {"Column": [{"ColTitle": null}, {"ColTitle": {"a": [1, true]}}]},
        "Rows": {"Row": [{"Rows": {"Row": [{"ColData": [{"value": "caf\u00e9 \"q\"\n"}, {"value": 1e2}]}]}}]}})"));
}

// Random report-shaped documents, some broken: wherever the streaming path writes, it writes
// what the tree path shows.
TEST_F(ReportStream, RandomDocumentsShowTheSameBytes) {
    std::mt19937 random(16);
    const char* names[] = {"Header",     "Rows", "Row",         "ColData",   "Column",   "Columns", "value",   "id",
                           "ReportName", "Time", "StartPeriod", "EndPeriod", "ColTitle", "type",    "Summary", "x"};
    const char* scalars[] = {"\"t\"",
                             "\"caf\\u00e9\"",
                             "\"\\ud83d\\ude00\"",
                             "\"a\\\"b\\\\c\\n\"",
                             "\"\xc3\xa9\"",
                             "1",
                             "-0",
                             "2.50",
                             "1e2",
                             "-7e-5",
                             "18446744073709551615",
                             "123456789012345678901",
                             "true",
                             "false",
                             "null",
                             "\"2026-01-01T10:00:00-08:00\"",
                             "\"\""};
    std::function<void(std::string&, int)> value = [&](std::string& out, int depth) {
        const unsigned pick = random() % 10;
        if (depth > 5 || pick < 4) {
            out += scalars[random() % std::size(scalars)];
        } else if (pick < 7) {
            out += '{';
            const unsigned members = random() % 5;
            for (unsigned m = 0; m < members; ++m) {
                if (m) out += random() % 2 ? "," : " , ";
                out += '"';
                out += names[random() % std::size(names)];
                out += "\":";
                value(out, depth + 1);
            }
            out += '}';
        } else {
            out += '[';
            const unsigned elements = random() % 5;
            for (unsigned e = 0; e < elements; ++e) {
                if (e) out += ',';
                value(out, depth + 1);
            }
            out += ']';
        }
    };
    int taken = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string text = "{\"Header\": {\"ReportName\": \"R\", \"Time\": \"2026-01-01T10:00:00\"}, \"Rows\": ";
        value(text, 0);
        text += '}';
        if (round % 7 == 3) text.resize(random() % text.size());                                       // cut short
        if (round % 5 == 2 && !text.empty()) text[random() % text.size()] = ",:[]{}\"0"[random() % 8]; // broken
        taken += compare(text);
    }
    EXPECT_GT(taken, 300); // the paths were compared, not only left alone
}

#ifdef VARMO_SANDBOX_SEED_FILE
// Every report the sandbox builds, for a company with generated invoices: the streaming path
// takes each answer and writes what the tree path shows.
TEST_F(ReportStream, SandboxAnswersShowTheSameBytes) {
    std::ifstream in(VARMO_SANDBOX_SEED_FILE);
    sandbox::Store store;
    std::string error;
    ASSERT_TRUE(store.load(nlohmann::ordered_json::parse(in), error)) << error;
    store.generate(200);
    for (const std::string& name : sandbox::report_names()) {
        const std::string text =
            sandbox::build_report(store, name, {{"start_date", "2025-01-01"}, {"end_date", "2026-12-31"}}).dump();
        EXPECT_TRUE(compare(text)) << name;
    }
}
#endif

} // namespace
