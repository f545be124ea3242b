/*
 * Feeds report documents to the controller's report_text and compares the text that comes back,
 * without asking the service for anything. The document is walked member by member: a Header gives
 * title rows, Column gives the heading row, and ColData gives a data row whose first column is
 * indented by its depth. The rows are then joined as csv or tsv, while json prints the document
 * itself and debug replaces the format with a list of paths and values. A last test checks which
 * report names are changed for the service.
 */
#include "controllers/report.hpp"
#include "models.hpp"
#include "views.hpp"
#include "wexlib/service_error.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Json = controllers::Report::Json;

// Text that ends in a line break gives the same lines as text that does not, and empty text gives
// none. Tests that care about the end compare the text itself.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// VARMO_TESTDATA_DIR is a macro that must be defined by the build. A file that cannot be opened
// leaves nothing to parse, so the parser throws and the test fails.
Json fixture(const std::string& name) {
    std::ifstream in(std::string(VARMO_TESTDATA_DIR) + "/report/" + name);
    return Json::parse(in);
}

class ReportFlatten : public testing::Test {
protected:
    // Builds a new controller for each call, so no result can depend on an earlier document.
    std::string text(const Json& document, const std::string& format = "tsv", bool debug = false) {
        controllers::Report report(model, view);
        return report.report_text(document, debug, format);
    }
    std::vector<std::string> rows(const std::string& json_text, const std::string& format = "tsv") {
        return lines_of(text(Json::parse(json_text), format));
    }

    Model model {"varmo", "0.83"};
    VarmoConsoleView view;
};

TEST_F(ReportFlatten, WorkedExampleRowByRow) {
    // Income belongs to the first Row level and has no indent. Sales lies one Row deeper and gets
    // one blank. The csv form quotes every column, empty ones too.
    const Json document = fixture("worked_example.json");
    EXPECT_EQ(lines_of(text(document, "csv")), (std::vector<std::string> {
                                                   R"("Profit And Loss")",
                                                   R"("2021-01-01 to 2021-12-31")",
                                                   R"("Printed 2021-06-01 10:20:30-07:00")",
                                                   R"("")",
                                                   R"("", "Total")",
                                                   R"("Income", "")",
                                                   R"(" Sales", "100.00")",
                                                   R"("Total Income", "100.00")",
                                               }));
    // The rows are separated by line breaks and not ended by them, so nothing follows the last
    // amount.
    EXPECT_EQ(text(document, "tsv"), "Profit And Loss\n"
                                     "2021-01-01 to 2021-12-31\n"
                                     "Printed 2021-06-01 10:20:30-07:00\n"
                                     "\n"
                                     "\tTotal\n"
                                     "Income\t\n"
                                     " Sales\t100.00\n"
                                     "Total Income\t100.00");
}

TEST_F(ReportFlatten, HeaderRows) {
    struct Case {
        std::string header;
        std::vector<std::string> expected;
    };
    // A Header gives four rows: title, period, print time and an empty one. The title gets a blank
    // before each capital after the first letter, so ABc becomes A Bc. Each T in the time becomes
    // a blank, so TTxT turns into two blanks, x and a blank. " to " is written when there is a
    // StartPeriod, even if the end is missing; an end alone stands by itself.
    const std::vector<Case> cases = {
        {R"({"ReportName": "GeneralLedgerDetail", "StartPeriod": "2021-01-01", "EndPeriod": "2021-12-31",
             "Time": "2021-06-01T10:20:30-07:00"})",
         {"General Ledger Detail", "2021-01-01 to 2021-12-31", "Printed 2021-06-01 10:20:30-07:00", ""}},
        {R"({"ReportName": "AgedReceivableDetail", "StartPeriod": "2021-01-01", "Time": "x"})",
         {"Aged Receivable Detail", "2021-01-01 to ", "Printed x", ""}},
        {R"({"ReportName": "lowercase", "EndPeriod": "2021-12-31", "Time": "TTxT"})",
         {"lowercase", "2021-12-31", "Printed   x ", ""}},
        {R"({"Time": "2021-06-01T10:20:30", "ReportName": "ABc"})", {"A Bc", "", "Printed 2021-06-01 10:20:30", ""}},
        {R"({"ReportName": "", "Time": ""})", {"", "", "Printed ", ""}},
    };
    for (const Case& c : cases) {
        const std::string document = R"({"Header": )" + c.header + "}";
        // getline drops the last line when it is empty: compare the text instead.
        std::string expected;
        // The line break goes before every row but the first, so the empty fourth row shows up as
        // one line break at the end of the text.
        for (size_t i = 0; i < c.expected.size(); ++i)
            expected += (i ? "\n" : "") + c.expected[i];
        EXPECT_EQ(text(Json::parse(document)), expected) << c.header;
    }
    // In csv an empty row is still one quoted empty column, not an empty line.
    EXPECT_EQ(text(Json::parse(R"({"Header": {"ReportName": "TrialBalance", "Time": "t"}})"), "csv"),
              "\"Trial Balance\"\n\"\"\n\"Printed t\"\n\"\"");
}

TEST_F(ReportFlatten, MissingKeysAreKeyErrors) {
    struct Case {
        std::string document, message;
    };
    // Time is required once the Header has a ReportName, and every entry of Column needs a
    // ColTitle. An entry that is a plain string fails with the same message as an object without
    // the key.
    const std::vector<Case> cases = {
        {R"({"Header": {"ReportName": "ProfitAndLoss", "StartPeriod": "2021-01-01"}})", "Key error: 'Time'"},
        {R"({"Columns": {"Column": [{"ColTitle": ""}, {"ColType": "Money"}]}})", "Key error: 'ColTitle'"},
        {R"({"Columns": {"Column": ["Total"]}})", "Key error: 'ColTitle'"},
    };
    for (const Case& c : cases) {
        try {
            text(Json::parse(c.document));
            // Reached only if nothing was thrown. An exception of another type is not caught below
            // and fails the test as well.
            ADD_FAILURE() << "no failure for " << c.document;
        } catch (const wexlib::KeyError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(ReportFlatten, WalkRules) {
    // Depth counts the "Row" members passed through; the root is -1.
    EXPECT_EQ(rows(R"({"Row": {"Row": {"Row": {"ColData": [{"value": "a"}, {"value": "b"}]}}}})"),
              (std::vector<std::string> {"  a\tb"}));
    // Only members named Row count: "top" is below one of them, so its depth is 0, and "in" is
    // below two, so it gets one blank. The lists and the Rows member between them add nothing.
    EXPECT_EQ(
        rows(R"({"Row": [{"ColData": [{"value": "top"}]}, {"Rows": {"Row": [{"ColData": [{"value": "in"}]}]}}]})"),
        (std::vector<std::string> {"top", " in"}));
    // Only the first column is indented; texts beside ColData add nothing; a Header without
    // ReportName is walked like any other member.
    EXPECT_EQ(rows(R"({"Rows": {"Row": {"Row": {"type": "Data", "Header": {"ColData": [{"value": "h"}, {"value": "x"}]},
                                                 "ColData": [{"value": "a"}, {"value": "b"}], "group": "G"}}}})"),
              (std::vector<std::string> {" h\tx", " a\tb"}));
    // The heading row is never indented.
    EXPECT_EQ(rows(R"({"Row": {"Row": {"Column": [{"ColTitle": "t1"}, {"ColTitle": "t2"}]}}})"),
              (std::vector<std::string> {"t1\tt2"}));
    // Nothing to flatten renders as the empty text.
    EXPECT_EQ(text(Json::parse(R"({"Rows": {"Row": []}, "type": "x", "n": 5})"), "csv"), "");
    // json prints the document even when it has no rows, so the empty object stays visible.
    EXPECT_EQ(text(Json::parse("{}"), "json"), "{}");
}

TEST_F(ReportFlatten, ValuesTheServiceDoesNotSendStillFlatten) {
    // Each of the eight entries keeps its column, so later values do not move left. Null, an
    // object without a value and entries that are no objects become empty columns, and a nested
    // object is written as JSON. Two Row members give the indent before 12.
    EXPECT_EQ(rows(R"({"Row": {"Row": {"ColData": [{"value": 12}, {"value": 2.5}, {"value": true}, {"value": null},
                                                   {"id": "7"}, "bare", 3, {"value": {"a": 1}}]}}})",
                   "csv"),
              (std::vector<std::string> {R"(" 12", "2.5", "true", "", "", "", "", "{"a": 1}")"}));
    // An indented first column that has no value is the indent alone.
    EXPECT_EQ(rows(R"({"Row": {"Row": {"ColData": [{"id": "1"}, {"value": "x"}]}}})", "csv"),
              (std::vector<std::string> {R"(" ", "x")"}));
    // Column and ColData that are not lists add no row; a Header that is not an object is walked.
    EXPECT_EQ(rows(R"({"Column": {"ColTitle": "t"}, "ColData": "v", "Row": {"ColData": {"value": "x"}},
                       "Header": ["ReportName"], "Columns": {"Column": [{"ColTitle": 5}, {"ColTitle": null}]}})",
                   "csv"),
              (std::vector<std::string> {R"("5", "")"}));
    // A StartPeriod that is null still counts as present, so " to " is written after an empty
    // start. The other values are turned into text.
    EXPECT_EQ(rows(R"({"Header": {"ReportName": 7, "StartPeriod": null, "EndPeriod": 2021, "Time": false}})", "tsv"),
              (std::vector<std::string> {"7", " to 2021", "Printed false"}));
}

TEST_F(ReportFlatten, DeepNestingNeitherCrashesTheWalkNorTheDump) {
    // A walk that called itself for each level could run out of stack at this depth, so neither
    // the flattening nor the debug dump may depend on the call stack.
    const size_t levels = 100000;
    const std::string text =
        R"({"Row": )" + std::string(levels, '[') + R"({"ColData": [{"value": "x"}]})" + std::string(levels, ']') + "}";
    controllers::Report report(model, view);
    // The 100000 lists sit below a single Row member, so the depth is 0 and x has no indent.
    EXPECT_EQ(report.report_text(Json::parse(text), false, "tsv"), "x");
    std::string path = "rep.Row";
    // The dump writes each list level into the path, so the expected path gets one [0] per level.
    for (size_t i = 0; i < levels; ++i)
        path += "[0]";
    EXPECT_EQ(report.report_text(Json::parse(text), true, "tsv"), path + ".ColData[0].value = x\n");
}

TEST_F(ReportFlatten, JsonIsTheWholeDocumentOnOneLine) {
    // Member order and the decimal place of 2.0 must survive. Characters outside ASCII are
    // escaped, and the emoji U+1F600 needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose
    // upper ten bits give d83d and lower ten bits de00.
    const Json document = Json::parse(R"({"Header": {"ReportName": "ProfitAndLoss", "Time": "t",
        "Customer": "Café \"Zoë\" 😀"}, "Rows": {"Row": [{"ColData": [{"value": "1.00"}]}]}, "n": 2.0})");
    EXPECT_EQ(
        text(document, "json"),
        R"({"Header": {"ReportName": "ProfitAndLoss", "Time": "t", "Customer": "Caf\u00e9 \"Zo\u00eb\" \ud83d\ude00"}, )"
        R"("Rows": {"Row": [{"ColData": [{"value": "1.00"}]}]}, "n": 2.0})");
}

TEST_F(ReportFlatten, DebugDumpsEveryTextWithItsPathInAnyFormat) {
    const Json document = fixture("worked_example.json");
    // debug wins over the format, so all three give the same dump.
    for (const std::string format : {"csv", "tsv", "json"}) {
        const std::string dump = text(document, format, true);
        const auto lines = lines_of(dump);
        // The lines are indexed up to 17 below, so a shorter dump must stop here.
        ASSERT_EQ(lines.size(), 18u);
        EXPECT_EQ(lines[0], "rep.Header.ReportName = ProfitAndLoss");
        EXPECT_EQ(lines[3], "rep.Header.Time = 2021-06-01T10:20:30-07:00");
        // An empty text still gets its line, with nothing after the equals sign.
        EXPECT_EQ(lines[4], "rep.Columns.Column[0].ColTitle = ");
        EXPECT_EQ(lines[10], "rep.Rows.Row[0].Rows.Row[0].ColData[0].value = Sales");
        EXPECT_EQ(lines[11], "rep.Rows.Row[0].Rows.Row[0].ColData[0].id = 79");
        EXPECT_EQ(lines[17], "rep.Rows.Row[0].group = Income");
        EXPECT_EQ(dump.back(), '\n');
    }
    // A null is listed with an empty value, while the empty object c has no value inside and gives
    // no line.
    EXPECT_EQ(text(Json::parse(R"({"a": [1, true, null, {"b": 2.5}], "c": {}})"), "csv", true),
              "rep.a[0] = 1\nrep.a[1] = true\nrep.a[2] = \nrep.a[3].b = 2.5\n");
    EXPECT_EQ(text(Json::parse("{}"), "csv", true), "");
}

TEST(ReportServiceName, ThreeNamesUseTheServiceEndpoints) {
    using controllers::Report;
    // These three are full names from the command's shorthand table that the service knows under
    // another name. The last two checks show that other names pass through unchanged.
    EXPECT_EQ(Report::service_report_name("InventoryValuation"), "InventoryValuationSummary");
    EXPECT_EQ(Report::service_report_name("AccountListDetail"), "AccountList");
    EXPECT_EQ(Report::service_report_name("GeneralLedgerDetail"), "GeneralLedger");
    EXPECT_EQ(Report::service_report_name("ProfitAndLoss"), "ProfitAndLoss");
    EXPECT_EQ(Report::service_report_name("TaxSummary"), "TaxSummary");
}

} // namespace
