// Moving data out as a bookkeeper does it against varmo-sandbox: every page of a company,
// the columns of a fixed layout, csv that spreadsheets read back, workbooks, files replaced
// only when complete. What varmo asked for is read back from the sandbox's request log; what
// it wrote is read back by Python's csv module and by openpyxl.

#ifdef VARMO_SANDBOX_BIN

#include "sandbox_test.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using e2e::RunResult;
using Json = nlohmann::ordered_json;

// Debian's interpreter, which has python3-openpyxl (a python3 earlier on PATH may not).
const std::string PYTHON = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

// The seed holds 7 invoices: with these generated ones the company has 2500, three pages.
constexpr int GENERATED = 2493;
constexpr int INVOICES = 2500;

class Export : public e2e::SandboxTest {
protected:
    static inline const std::string QUERY = API + "/query";

    static void SetUpTestSuite() { start_sandbox({"--records", std::to_string(GENERATED)}); }
    // The generated records are built once for the suite: a test removes only the failures.
    void SetUp() override {
        sandbox->clear_failures();
        prepare_directory();
    }

    RunResult varmo(const std::vector<std::string>& args) {
        return SandboxTest::varmo(args, {{"VARMO_ENV", "development"}});
    }
    // Runs a Python script with the arguments; its stdout is the result.
    RunResult python(const std::string& script, std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"-c", script});
        e2e::RunOptions opts;
        opts.cwd = dir.path();
        return e2e::run_program(PYTHON, args, opts);
    }
    // The statements of the queries sent since the log was cleared.
    static std::vector<std::string> statements() {
        std::vector<std::string> out;
        for (const Json& entry : sandbox->request_log(QUERY))
            out.push_back(entry["query"]["query"].get<std::string>());
        return out;
    }
    static std::string page(const std::string& clauses, long start, long max) {
        return "SELECT * FROM invoice " + clauses + " StartPosition " + std::to_string(start) + " MaxResults " +
               std::to_string(max);
    }
};

// A query answer with the names and amounts that break naive csv and floating-point output.
const std::string HOSTILE_ANSWER = R"({"QueryResponse": {"Customer": [
  {"Id": "1", "DisplayName": "Smith, Jones & Co", "Balance": 370.00, "Notes": "said \"hi\"\r\nthen left",
   "Active": true, "CurrencyRef": {"value": "USD", "name": "United States Dollar"}},
  {"Id": "2", "DisplayName": "Plain", "Balance": 0.1, "Notes": "a\nb", "Active": false,
   "CurrencyRef": {"value": "USD"}},
  {"Id": "3", "DisplayName": "Big", "Balance": 12345678901234567890, "Tags": [1.50, {"x": 2.000}]}
], "startPosition": 1, "maxResults": 3}, "time": "2026-03-02T10:52:11.415-08:00"})";

// ---- paging ---------------------------------------------------------------------------------

TEST_F(Export, AllReadsEveryPageWithTheSameClausesAndStopsAtTheShortOne) {
    RunResult r = varmo({"select", "invoice", "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::lines(r.out).size(), static_cast<size_t>(INVOICES));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(statements(), (std::vector<std::string> {page(" ORDER BY Id", 1, 1000), page(" ORDER BY Id", 1001, 1000),
                                                       page(" ORDER BY Id", 2001, 1000)}));

    // --where and --order go into every page; --start is the first position and --max a
    // ceiling, the last page asking only for what is left.
    sandbox->clear_log();
    r = varmo({"select", "invoice", "--all", "--where", "Balance > '0'", "--order", "DocNumber", "--start", "11",
               "--max", "1500"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::lines(r.out).size(), 1500u);
    const std::string clauses = "WHERE Balance > '0' ORDER BY DocNumber";
    EXPECT_EQ(statements(), (std::vector<std::string> {page(clauses, 11, 1000), page(clauses, 1011, 500)}));

    // A company that ends on a page boundary: the empty answer ({"QueryResponse": {}}) ends it.
    sandbox->clear_log();
    r = varmo({"select", "invoice", "--all", "--start", "501"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::lines(r.out).size(), static_cast<size_t>(INVOICES - 500));
    EXPECT_EQ(statements().size(), 3u);
}

TEST_F(Export, JsonWithAllIsAlwaysOneArrayOfRecords) {
    RunResult r = varmo({"--format", "json", "select", "invoice", "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json all = Json::parse(r.out);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), static_cast<size_t>(INVOICES));
    std::set<std::string> ids;
    for (const Json& invoice : all)
        ids.insert(invoice["Id"].get<std::string>());
    EXPECT_EQ(ids.size(), static_cast<size_t>(INVOICES));

    // None and one are arrays too, so that a script reads every run alike; without --all the
    // seed's layout stays (an empty line, the bare object).
    struct Case {
        std::string where;
        std::size_t records;
        std::string plain;
    };
    for (const Case& c : {Case {"DocNumber = 'none'", 0, "\n"}, Case {"DocNumber = '1001'", 1, ""}}) {
        RunResult paged = varmo({"--format", "json", "select", "invoice", "--all", "--where", c.where});
        RunResult plain = varmo({"--format", "json", "select", "invoice", "--where", c.where});
        ASSERT_EQ(paged.status, 0) << paged.err;
        const Json records = Json::parse(paged.out);
        ASSERT_TRUE(records.is_array()) << paged.out;
        EXPECT_EQ(records.size(), c.records);
        if (c.records == 0) {
            EXPECT_EQ(paged.out, "[]\n");
            EXPECT_EQ(plain.out, c.plain);
        } else {
            EXPECT_EQ(paged.out, "[\n" + plain.out.substr(0, plain.out.size() - 1) + "\n]\n");
            EXPECT_TRUE(Json::parse(plain.out).is_object());
        }
    }
}

TEST_F(Export, AllWithMaxShowsNoMoreThanAskedForWhenAPageHoldsMore) {
    // The service answers a page of three where two were asked for: two are shown, and a page
    // of the asked size that is full asks for no more.
    const std::string three = R"({"QueryResponse": {"Invoice": [{"Id": "1"}, {"Id": "2"}, {"Id": "3"}],
        "startPosition": 1, "maxResults": 3}, "time": "2026-03-02T10:52:11.415-08:00"})";
    for (const std::string format : {"tsv", "json", "jsonl"}) {
        sandbox->clear_log();
        sandbox->fail_next(QUERY, 200, three);
        RunResult r = varmo({"--format", format, "--fields", "all", "select", "invoice", "--all", "--max", "2"});
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        const std::string expected = format == "tsv"     ? "1\n2\n"
                                     : format == "jsonl" ? "{\"Id\":\"1\"}\n{\"Id\":\"2\"}\n"
                                                         : "[\n{\"Id\": \"1\"},\n{\"Id\": \"2\"}\n]\n";
        EXPECT_EQ(r.out, expected) << format;
        EXPECT_EQ(statements(), (std::vector<std::string> {page(" ORDER BY Id", 1, 2)})) << format;
    }
    // A page the direct reader leaves (a repeated name: the tree keeps its last value) shows
    // the same rows through the records.
    const std::string repeated = R"({"QueryResponse": {"Invoice": [{"Id": "0", "Id": "1"}, {"Id": "2"}, {"Id": "3"}],
        "startPosition": 1, "maxResults": 3}, "time": "2026-03-02T10:52:11.415-08:00"})";
    for (const std::string format : {"tsv", "csv", "json"}) {
        for (const std::string& page_text : {three, repeated}) {
            sandbox->fail_next(QUERY, 200, page_text);
            RunResult r = varmo({"--format", format, "--fields", "all", "select", "invoice", "--all", "--max", "2"});
            ASSERT_EQ(r.status, 0) << r.err;
            sandbox->fail_next(QUERY, 200, three);
            EXPECT_EQ(r.out,
                      varmo({"--format", format, "--fields", "all", "select", "invoice", "--all", "--max", "2"}).out)
                << format;
        }
    }
    // Without a ceiling, a page of more than the page size shows the page size and goes on.
    sandbox->clear_log();
    std::string over = R"({"QueryResponse": {"Invoice": [)";
    for (int i = 1; i <= 1001; ++i)
        over += (i > 1 ? "," : "") + std::string(R"({"Id": ")") + std::to_string(i) + "\"}";
    over += "]}}";
    sandbox->fail_next(QUERY, 200, over);
    RunResult r = varmo({"--fields", "all", "select", "invoice", "--all", "--start", "2001"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::lines(r.out).size(), 1000u);
    EXPECT_EQ(statements(),
              (std::vector<std::string> {page(" ORDER BY Id", 2001, 1000), page(" ORDER BY Id", 3001, 1000)}));
}

TEST_F(Export, AFailureOnALaterPageKeepsTheRowsAndEndsWithTheFailure) {
    // Page 2 refused (a 400 is never retried): page 1's rows stay, the exit code is the failure's.
    sandbox->fail_rule({{"path_prefix", QUERY},
                        {"after", 1},
                        {"preset", "fault"},
                        {"fault_code", "4001"},
                        {"message", "Query validation failed"},
                        {"detail", "page two"}});
    RunResult r = varmo({"select", "invoice", "--all"});
    EXPECT_EQ(r.status, e2e::status_of(304));
    EXPECT_EQ(e2e::lines(r.out).size(), 1000u);
    EXPECT_EQ(r.err.rfind("Stopped after 1000 records:\nAborting because:\nQuery validation failed: " +
                              page(" ORDER BY Id", 1001, 1000) + "\n",
                          0),
              0u)
        << r.err;

    // A page that is unavailable once is asked again, and the listing completes.
    sandbox->clear_log();
    sandbox->fail_rule({{"path_prefix", QUERY}, {"after", 1}, {"status", 503}, {"retry_after", "0"}, {"body", ""}});
    r = varmo({"select", "invoice", "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::lines(r.out).size(), static_cast<size_t>(INVOICES));
    EXPECT_EQ(statements().size(), 4u);

    // Into a file, a failure leaves the file as it was.
    const auto out = dir.write("all.tsv", "old\n");
    sandbox->fail_rule({{"path_prefix", QUERY}, {"after", 2}, {"preset", "fault"}, {"fault_code", "4001"}});
    r = varmo({"select", "invoice", "--all", "--output", out.string()});
    EXPECT_EQ(r.status, e2e::status_of(304));
    EXPECT_EQ(dir.read("all.tsv"), "old\n");
    EXPECT_EQ(r.err.rfind("Stopped after 2000 records:\n", 0), 0u) << r.err;
}

// ---- columns, header, formats -----------------------------------------------------------------

TEST_F(Export, ColumnsPickNestedMembersAndListElements) {
    RunResult r = varmo({"--format", "csv", "select", "invoice", "--where", "DocNumber = '1001'", "--header",
                         "--columns", "Id,DocNumber,CustomerRef.name,Line.0.Amount,Line.9.Amount,MetaData.Nope"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = e2e::lines(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0], R"("Id", "DocNumber", "CustomerRef.name", "Line.0.Amount", "Line.9.Amount", "MetaData.Nope")");
    EXPECT_EQ(rows[1].rfind(R"("1", "1001", "Amy's Bird Sanctuary", )", 0), 0u) << rows[1];
    EXPECT_EQ(rows[1].substr(rows[1].size() - 4), ", , ") << rows[1];

    // get takes them too; tsv's header is the names, tab-separated.
    r = varmo({"get", "invoice", "1", "--header", "--columns", "Id,TotalAmt"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(e2e::lines(r.out).size(), 2u);
    EXPECT_EQ(e2e::lines(r.out)[0], "Id\tTotalAmt");
}

TEST_F(Export, Rfc4180IsReadBackByACsvParserWithTheAmountsAsSent) {
    sandbox->fail_next(QUERY, 200, HOSTILE_ANSWER);
    const std::string file = (dir / "customers.csv").string();
    RunResult r = varmo({"--format", "rfc4180", "--fields", "all", "select", "customer", "-o", file, "--bom"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto text = dir.read("customers.csv");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("\xEF\xBB\xBFId,DisplayName,Balance,Notes,Active,CurrencyRef\r\n", 0), 0u) << *text;
    // Record 3 has a member outside the first record's columns: said on stderr.
    EXPECT_NE(r.err.find("member Tags is not among the columns"), std::string::npos) << r.err;

    RunResult parsed = python("import csv, json, sys\n"
                              "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                              "    print(json.dumps(list(csv.reader(f))))\n",
                              {file});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    const Json rows = Json::parse(parsed.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], Json::parse(R"(["1", "Smith, Jones & Co", "370.00", "said \"hi\"\r\nthen left", "true",
                                      "United States Dollar"])"));
    EXPECT_EQ(rows[2], Json::parse(R"(["2", "Plain", "0.1", "a\nb", "false", "USD"])"));
    EXPECT_EQ(rows[3], Json::parse(R"(["3", "Big", "12345678901234567890", "", "", ""])"));

    // The seed's csv of the same answer keeps its own number texts and layout.
    sandbox->fail_next(QUERY, 200, HOSTILE_ANSWER);
    r = varmo({"--format", "csv", "select", "customer", "--columns", "Id,Balance"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"1\", 370.0\n\"2\", 0.1\n\"3\", 12345678901234567890\n");
}

TEST_F(Export, JsonlIsOneCompactObjectPerRecordWithExactNumbers) {
    sandbox->fail_next(QUERY, 200, HOSTILE_ANSWER);
    RunResult r = varmo({"--format", "jsonl", "select", "customer", "--columns", "Id,Balance,CurrencyRef.name,Tags.0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"Id\":\"1\",\"Balance\":370.00,\"CurrencyRef.name\":\"United States Dollar\",\"Tags.0\":null}\n"
                     "{\"Id\":\"2\",\"Balance\":0.1,\"CurrencyRef.name\":null,\"Tags.0\":null}\n"
                     "{\"Id\":\"3\",\"Balance\":12345678901234567890,\"CurrencyRef.name\":null,\"Tags.0\":1.50}\n");

    // A report: one array per flattened row, each line a JSON text of its own.
    r = varmo({"--format", "jsonl", "report", "pl", "2026-01-01", "2026-12-31"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = e2e::lines(r.out);
    ASSERT_GT(rows.size(), 8u);
    EXPECT_EQ(rows[0], "[\"Profit And Loss\"]");
    for (const std::string& row : rows)
        EXPECT_TRUE(Json::parse(row).is_array()) << row;
}

TEST_F(Export, APageShowsTheSameBytesReadStraightOrThroughTheRecords) {
    // The same page twice: as sent, and with a repeated name that the direct reader leaves to
    // the records (the tree keeps the first place and the last value, so the rows are equal).
    const std::string records = R"(
  {"FullyQualifiedName": "Smith, Jones & Co", "Balance": 370.00, "Notes": "said \"hi\"\r\nthen\u0001 \u007f left\\",
   "Active": true, "CurrencyRef": {"value": "USD", "name": "United States Dollar"}, "Zero": -0, "E": 1e2},
  {"Id": "2", "DisplayName": "caf\u00e9 \ud83d\ude00 / x", "Balance": 0.1, "Active": false, "Tags": []},
  {"Id": "3", "FullyQualifiedName": "x", "Balance": 12345678901234567890, "Tags": [1.50, {"x": 2.000}]}
], "startPosition": 1, "maxResults": 3}, "time": "2026-03-02T10:52:11.415-08:00"})";
    // And once more with a text that looks like a formula, which rfc4180 says once a column or
    // guards under --safe-csv.
    std::string formula = records;
    formula.replace(formula.find("\"x\""), 3, "\"=1+1\"");
    for (const std::string& shown : {records, formula}) {
        const std::string straight = R"({"QueryResponse": {"Customer": [{"Id": "1", )" + shown.substr(4);
        const std::string through = R"({"QueryResponse": {"Customer": [{"Id": "0", "Id": "1", )" + shown.substr(4);
        for (const std::string format : {"tsv", "csv", "json", "jsonl", "rfc4180", "rfc4180 --safe-csv"}) {
            for (const std::string fields : {"all", "essential"}) {
                std::vector<std::string> args = {"--format", format.substr(0, format.find(' ')),
                                                 "--fields", fields,
                                                 "select",   "customer",
                                                 "--all",    "--max",
                                                 "3"};
                if (format.find(' ') != std::string::npos) args.push_back(format.substr(format.find(' ') + 1));
                sandbox->fail_next(QUERY, 200, straight);
                const RunResult direct = varmo(args);
                sandbox->fail_next(QUERY, 200, through);
                const RunResult tree = varmo(args);
                ASSERT_EQ(direct.status, 0) << direct.err;
                ASSERT_EQ(tree.status, 0) << tree.err;
                EXPECT_EQ(direct.out, tree.out) << format << " " << fields;
                EXPECT_EQ(direct.err, tree.err) << format << " " << fields;
            }
        }
    }
}

TEST_F(Export, XlsxHoldsTypedCellsAFrozenBoldHeaderAndTheReportsOutline) {
    if (python("import openpyxl").status != 0) GTEST_SKIP() << "python3-openpyxl is not installed";
    const std::string book = (dir / "invoices.xlsx").string();
    RunResult r = varmo({"--format", "xlsx", "select", "invoice", "--all", "--max", "1200", "--output", book,
                         "--columns", "Id,DocNumber,TxnDate,TotalAmt,CustomerRef.name,Line.0.Amount"});
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult check = python("import openpyxl, json, sys\n"
                             "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                             "row = [c.value for c in ws[2]]\n"
                             "print(json.dumps({'title': ws.title, 'rows': ws.max_row, 'freeze': ws.freeze_panes,\n"
                             "  'header': [c.value for c in ws[1]], 'bold': all(c.font.b for c in ws[1]),\n"
                             "  'types': [type(v).__name__ for v in row], 'date': str(row[2]),\n"
                             "  'width': ws.column_dimensions['E'].width}))\n",
                             {book});
    ASSERT_EQ(check.status, 0) << check.err;
    const Json sheet = Json::parse(check.out);
    EXPECT_EQ(sheet["title"], "Invoice");
    EXPECT_EQ(sheet["rows"], 1201);
    EXPECT_EQ(sheet["freeze"], "A2");
    EXPECT_EQ(sheet["header"],
              Json::parse(R"(["Id", "DocNumber", "TxnDate", "TotalAmt", "CustomerRef.name", "Line.0.Amount"])"));
    EXPECT_EQ(sheet["bold"], true);
    // Ids and document numbers stay texts; the date is a date cell, the amounts are numbers.
    EXPECT_EQ(sheet["types"][0], "str");
    EXPECT_EQ(sheet["types"][1], "str");
    EXPECT_EQ(sheet["types"][2], "datetime");
    EXPECT_TRUE(sheet["types"][3] == "float" || sheet["types"][3] == "int") << sheet.dump();
    EXPECT_EQ(sheet["date"].get<std::string>().substr(10), " 00:00:00");
    EXPECT_GT(sheet["width"].get<double>(), 20.0);

    const std::string pl = (dir / "pl.xlsx").string();
    r = varmo({"--format", "xlsx", "report", "pl", "2026-01-01", "2026-12-31", "-o", pl});
    ASSERT_EQ(r.status, 0) << r.err;
    check = python("import openpyxl, json, sys\n"
                   "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                   "rows = [{'first': r[0].value, 'level': ws.row_dimensions[r[0].row].outline_level,\n"
                   "  'bold': bool(r[0].font.b), 'last': r[-1].value} for r in ws.iter_rows()]\n"
                   "print(json.dumps({'title': ws.title, 'freeze': ws.freeze_panes, 'rows': rows}))\n",
                   {pl});
    ASSERT_EQ(check.status, 0) << check.err;
    const Json report = Json::parse(check.out);
    EXPECT_EQ(report["title"], "Profit And Loss");
    EXPECT_EQ(report["freeze"], "A6"); // below the four title rows and the column titles
    const Json& rows = report["rows"];
    EXPECT_EQ(rows[0]["first"], "Profit And Loss");
    EXPECT_EQ(rows[0]["bold"], true);
    int nested = 0, totals = 0;
    for (const Json& row : rows) {
        if (row["level"].get<int>() >= 2) ++nested;
        const std::string first = row["first"].is_string() ? row["first"].get<std::string>() : "";
        if (first.rfind("Total ", 0) == 0) {
            ++totals;
            EXPECT_EQ(row["bold"], true) << first;
            EXPECT_TRUE(row["last"].is_number()) << row.dump();
        }
        if (first == "Net Income") {
            EXPECT_EQ(row["bold"], true);
        }
    }
    EXPECT_GT(nested, 0) << rows.dump();
    EXPECT_GT(totals, 2);
}

// What an Excel cell cannot hold: a text beyond 32767 characters is cut and said so, while one
// within them stays whole however many bytes its UTF-8 takes; an amount beyond a double stays
// a text, since an infinite number cell makes the workbook unreadable to Excel.
TEST_F(Export, XlsxCellsKeepAllThatExcelHoldsAndNothingItRefuses) {
    std::string wide; // 20000 characters in 40000 bytes
    for (int i = 0; i < 20000; ++i)
        wide += "\xC3\xB6";
    const Json customers = {{"QueryResponse",
                             {{"Customer", Json::array({{{"Id", "1"},
                                                         {"DisplayName", wide},
                                                         {"Notes", std::string(40000, 'x')},
                                                         {"CompanyName", "2026-01-05"},
                                                         {"OpenBalanceDate", "2026-01-05"}}})},
                              {"startPosition", 1},
                              {"maxResults", 1}}}};
    sandbox->fail_next(QUERY, 200, customers.dump());
    const std::string book = (dir / "customers.xlsx").string();
    RunResult r = varmo({"--format", "xlsx", "select", "customer", "--columns",
                         "Id,DisplayName,Notes,CompanyName,OpenBalanceDate", "-o", book});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning: a text in column Notes is longer than the 32767 characters an Excel cell holds; "
                     "the cell keeps the first 32767\n");

    const std::string huge = std::string(400, '9') + ".00";
    const Json balances = Json::parse(R"({"Header": {"Time": "2026-03-02T10:52:11-08:00", "ReportName": "TrialBalance",
      "StartPeriod": "2026-01-01", "EndPeriod": "2026-12-31"},
      "Columns": {"Column": [{"ColTitle": "", "ColType": "Account"}, {"ColTitle": "Debit", "ColType": "Money"}]},
      "Rows": {"Row": [{"type": "Data", "ColData": [{"value": "Checking"}, {"value": ")" +
                                      huge + R"("}]},
                       {"type": "Data", "ColData": [{"value": "Savings"}, {"value": "12.50"}]}]}})");
    sandbox->fail_next(API + "/reports/TrialBalance", 200, balances.dump());
    const std::string tb = (dir / "tb.xlsx").string();
    r = varmo({"--format", "xlsx", "report", "tb", "2026-01-01", "2026-12-31", "-o", tb});
    ASSERT_EQ(r.status, 0) << r.err;

    RunResult check =
        python("import openpyxl, json, sys\n"
               "row = [c.value for c in openpyxl.load_workbook(sys.argv[1]).active[2]]\n"
               "cells = {r[0].value: r[1].value for r in openpyxl.load_workbook(sys.argv[2]).active.iter_rows()\n"
               "         if r[0].value in ('Checking', 'Savings')}\n"
               "print(json.dumps({'lengths': [len(v) for v in row[1:3]], 'cells': cells,\n"
               "                  'types': [type(v).__name__ for v in row[3:]]}))\n",
               {book, tb});
    ASSERT_EQ(check.status, 0) << check.err;
    const Json read = Json::parse(check.out);
    EXPECT_EQ(read["lengths"], Json::parse("[20000, 32767]"));
    // Only a date member becomes a date cell; a name that merely looks like a date stays text.
    EXPECT_EQ(read["types"], Json::parse(R"(["str", "datetime"])"));
    EXPECT_EQ(read["cells"]["Checking"], huge);
    EXPECT_EQ(read["cells"]["Savings"], 12.5);
}

// Workbooks of records: amounts in the money format the report workbooks use, a filter on the
// header row, ids as texts even when an answer sends a number.
TEST_F(Export, XlsxRecordsFormatAmountsFilterTheHeaderAndKeepIdsText) {
    if (python("import openpyxl").status != 0) GTEST_SKIP() << "python3-openpyxl is not installed";
    sandbox->fail_next(QUERY, 200, R"({"QueryResponse": {"Invoice": [
      {"Id": "7", "DocNumber": "1001", "TotalAmt": 1234.5, "Balance": 0, "Line": [{"LineNum": 1, "Qty": 3}]},
      {"Id": 8, "DocNumber": "1002", "TotalAmt": 12, "Balance": 12.25, "Line": [{"LineNum": 1, "Qty": 1.5}]}],
      "startPosition": 1, "maxResults": 2}})");
    const std::string book = (dir / "amounts.xlsx").string();
    RunResult r = varmo({"--format", "xlsx", "select", "invoice", "-o", book, "--columns",
                         "Id,DocNumber,TotalAmt,Balance,Line.0.Qty,Line.0.LineNum"});
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult check =
        python("import openpyxl, json, sys\n"
               "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
               "print(json.dumps({'filter': ws.auto_filter.ref,\n"
               "  'rows': [[[c.value, c.number_format] for c in row] for row in ws.iter_rows(min_row=2)]}))\n",
               {book});
    ASSERT_EQ(check.status, 0) << check.err;
    const Json sheet = Json::parse(check.out);
    EXPECT_EQ(sheet["filter"], "A1:F3");
    EXPECT_EQ(sheet["rows"], Json::parse(R"([
      [["7", "General"], ["1001", "General"], [1234.5, "#,##0.00"], [0, "#,##0.00"], [3, "General"], [1, "General"]],
      [["8", "General"], ["1002", "General"], [12, "#,##0.00"], [12.25, "#,##0.00"], [1.5, "General"],
       [1, "General"]]])"))
        << check.out;
}

// A text that a spreadsheet would run as a formula: rfc4180 keeps the bytes and says so once per
// column; --safe-csv (spelled in full) writes it with a leading apostrophe in csv, tsv and rfc4180;
// a workbook holds it as a text, never a formula.
TEST_F(Export, FormulaTextsAreSaidInRfc4180AndGuardedUnderSafeCsv) {
    const std::string answer =
        *e2e::TempDir::read_file(std::string(VARMO_TESTDATA_DIR) + "/hostile/N4-query-formula-cells.json");
    const std::string hyperlink = "=HYPERLINK(\"http://127.0.0.1/x?\"&A1,\"Click\")";
    const std::string warning = "Warning: column DisplayName holds a text that a spreadsheet would run as a formula; "
                                "--safe-csv writes such texts with a leading '\n";
    struct Case {
        std::vector<std::string> args;
        std::string first_rows, err;
    } cases[] = {
        {{"--format", "rfc4180", "select", "customer", "--columns", "Id,DisplayName,Balance"},
         "Id,DisplayName,Balance\r\n1,\"=HYPERLINK(\"\"http://127.0.0.1/x?\"\"&A1,\"\"Click\"\")\",1\r\n"
         "2,+cmd|' /C calc'!A0,1\r\n3,@SUM(1+1)*cmd|' /C calc'!A0,1\r\n",
         warning},
        {{"--format", "rfc4180", "--safe-csv", "select", "customer", "--columns", "Id,DisplayName"},
         "Id,DisplayName\r\n1,\"'=HYPERLINK(\"\"http://127.0.0.1/x?\"\"&A1,\"\"Click\"\")\"\r\n"
         "2,'+cmd|' /C calc'!A0\r\n3,'@SUM(1+1)*cmd|' /C calc'!A0\r\n",
         ""},
        // The formatter's formats keep their bytes and say nothing, as they always did.
        {{"--format", "csv", "--fields", "all", "select", "customer"}, "\"1\", \"" + hyperlink + "\", 1\n", ""},
        {{"--format", "csv", "--fields", "all", "select", "customer", "--safe-csv"},
         "\"1\", \"'" + hyperlink + "\", 1\n",
         ""},
        {{"--safe-csv", "--format", "tsv", "--fields", "all", "select", "customer", "--max", "5"},
         "1\t'" + hyperlink + "\t1\n2\t'+cmd|' /C calc'!A0\t1\n3\t'@SUM(1+1)*cmd|' /C calc'!A0\t1\n4\t'=1+1\t1\n",
         ""},
        {{"--format", "tsv", "--safe-csv", "select", "customer", "--header", "--columns", "Id,DisplayName"},
         "Id\tDisplayName\n1\t'" + hyperlink + "\n",
         ""},
    };
    for (const Case& c : cases) {
        sandbox->fail_next(QUERY, 200, answer);
        RunResult r = varmo(c.args);
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        ASSERT_EQ(r.status, 0) << r.err;
        // Under wine the shared expectations are compared with LF line ends.
        const std::string want = e2e::WINE ? e2e::lf_lines(c.first_rows) : c.first_rows;
        EXPECT_EQ(r.out.substr(0, want.size()), want);
        EXPECT_EQ(r.err, c.err);
        sandbox->clear_failures();
    }
    // Only the full name: a prefix of it is no option.
    EXPECT_EQ(varmo({"--safe", "select", "customer"}).status, 2);

    // A report's cells: guarded in csv, said in rfc4180 by the column's title (else its number).
    const std::string report = R"({"Header": {"Time": "2026-03-02T10:52:11-08:00", "ReportName": "TrialBalance"},
      "Columns": {"Column": [{"ColTitle": ""}, {"ColTitle": "Debit"}]},
      "Rows": {"Row": [{"ColData": [{"value": "=1+2"}, {"value": "@A1"}]}]}})";
    const std::string at = API + "/reports/TrialBalance";
    sandbox->fail_next(at, 200, report);
    RunResult guarded = varmo({"--format", "csv", "--safe-csv", "report", "tb"});
    EXPECT_NE(guarded.out.find("\"'=1+2\", \"'@A1\"\n"), std::string::npos) << guarded.out;
    sandbox->fail_next(at, 200, report);
    RunResult said = varmo({"--format", "rfc4180", "report", "tb"});
    EXPECT_NE(said.out.find(e2e::WINE ? "=1+2,@A1\n" : "=1+2,@A1\r\n"), std::string::npos) << said.out;
    EXPECT_EQ(said.err, "Warning: column 1 holds a text that a spreadsheet would run as a formula; --safe-csv "
                        "writes such texts with a leading '\nWarning: column Debit holds a text that a spreadsheet "
                        "would run as a formula; --safe-csv writes such texts with a leading '\n");

    if (python("import openpyxl").status != 0) GTEST_SKIP() << "python3-openpyxl is not installed";
    sandbox->fail_next(QUERY, 200, answer);
    const std::string book = (dir / "formulas.xlsx").string();
    RunResult r = varmo({"--format", "xlsx", "select", "customer", "--columns", "Id,DisplayName", "-o", book});
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult check = python("import openpyxl, json, sys\n"
                             "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                             "print(json.dumps([[c.value, c.data_type] for c in ws['B'][1:5]]))\n",
                             {book});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(Json::parse(check.out),
              Json::array({Json::array({hyperlink, "s"}), Json::array({"+cmd|' /C calc'!A0", "s"}),
                           Json::array({"@SUM(1+1)*cmd|' /C calc'!A0", "s"}), Json::array({"=1+1", "s"})}));
}

// A --columns path that no record of the whole output had is said once on stderr; the output
// and the status are as without the warning.
TEST_F(Export, AColumnNoRecordHadIsSaidOnce) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"select", "customer", "--columns", "Id,DisplayName,Balanse"}, "Warning: no record had Balanse\n"},
        {{"--format", "jsonl", "select", "invoice", "--all", "--columns", "Id,Balanse,Line.0.Amount,Line.99.Amount"},
         "Warning: no record had Balanse\nWarning: no record had Line.99.Amount\n"},
        {{"--format", "json", "get", "invoice", "1", "--columns", "Id,Nope.x,Nope.x"},
         "Warning: no record had Nope.x\n"},
        // Some record had it: nothing to say. No record at all: nothing to say either.
        {{"select", "customer", "--columns", "Id,CompanyName"}, ""},
        {{"select", "customer", "--where", "DisplayName = 'nobody'", "--columns", "Id,Balanse"}, ""},
    };
    for (const Case& c : cases) {
        RunResult r = varmo(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_FALSE(r.out.empty());
    }
}

// ---- files --------------------------------------------------------------------------------

TEST_F(Export, OutputReplacesAFileOnlyWhenItCanAndLeavesNoTemporaryBehind) {
    const auto target = dir.write("out.tsv", "old\n");
    RunResult r = varmo({"select", "invoice", "--max", "3", "--output", target.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::lines(*dir.read("out.tsv")).size(), 3u);

    // A read-only file and a missing directory: refused, the old file as it was. The reasons are
    // the system's own.
    const bool windows = e2e::WINE != nullptr;
    ::chmod(target.c_str(), 0444);
    r = varmo({"select", "invoice", "--max", "3", "--output", target.string()});
    EXPECT_EQ(r.status, e2e::status_of(104));
    EXPECT_EQ(r.err, "Aborting because:\nCould not write file " + target.string() + ": " +
                         (windows ? "Access denied" : "Permission denied") + "\n");
    EXPECT_EQ(e2e::lines(*dir.read("out.tsv")).size(), 3u);
    const std::string missing = (dir / "no" / "such.csv").string();
    r = varmo({"report", "pl", "-o", missing});
    EXPECT_EQ(r.status, e2e::status_of(104));
    EXPECT_EQ(r.err, "Aborting because:\nCould not write file " + missing + ": " +
                         (windows ? "Path not found" : "No such file or directory") + "\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    // --bom on standard output, before the seed's csv.
    r = varmo({"--format", "csv", "get", "invoice", "1", "--bom"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\xEF\xBB\xBF\"1\", ", 0), 0u) << r.out;
}

// ---- where the output goes ---------------------------------------------------------------

// Only a regular file is replaced: "-" is standard output, a FIFO or a device is written
// straight, a descriptor's name writes to that descriptor, a directory is refused.
TEST_F(Export, OutputReplacesOnlyRegularFilesAndWritesTheRestStraight) {
    const std::vector<std::string> three = {"select", "invoice", "--max", "3"};
    const auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    RunResult plain = varmo(three);
    ASSERT_EQ(plain.status, 0) << plain.err;
    RunResult r = varmo(with(three, {"-o", "-"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_FALSE(std::filesystem::exists(dir / "-"));

    // A workbook goes to a standard output that is a pipe, with or without "-o -".
    for (const auto& args : {with(three, {"--format", "xlsx"}), with(three, {"--format", "xlsx", "-o", "-"})}) {
        r = varmo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("PK\x03\x04", 0), 0u);
        dir.write("piped.xlsx", r.out);
        RunResult rows = python("import openpyxl; print(openpyxl.load_workbook('piped.xlsx').active.max_row)");
        EXPECT_EQ(rows.out, "4\n") << rows.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "-"));

    r = varmo(with(three, {"-o", dir.path().string()}));
    EXPECT_EQ(r.status, e2e::status_of(104));
    EXPECT_NE(r.err.find("Could not write file"), std::string::npos) << r.err;
    if (e2e::WINE) {
        r = varmo(with(three, {"-o", "NUL"}));
        EXPECT_EQ(r.status, 0) << r.err;
        return;
    }

    // A FIFO keeps being a FIFO and its reader gets the rows.
    const auto fifo = dir / "rows.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo);
        received.assign(std::istreambuf_iterator<char>(in), {});
    });
    r = varmo(with(three, {"-o", fifo.string()}));
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, plain.out);
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // The null device stays a device.
    r = varmo(with(three, {"-o", "/dev/null"}));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // /dev/stdout appends where standard output appends: the earlier lines stay.
    dir.write("keep.log", "earlier\n");
    const auto [program, words] = e2e::varmo_command(with(three, {"-o", "/dev/stdout"}));
    std::string line = program;
    for (const std::string& word : words)
        line += " '" + word + "'";
    e2e::RunOptions opts;
    opts.cwd = dir.path();
    opts.env["VARMO_INSTALL"] = install_file().string();
    opts.env["VARMO_ENV"] = "development";
    r = e2e::run_program("/bin/sh", {"-c", line + " >> keep.log"}, e2e::isolated(opts));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("keep.log"), "earlier\n" + plain.out);
}

TEST_F(Export, AWorkbookIsRefusedOnATerminalOnly) {
    if (e2e::WINE || !std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1) and POSIX varmo";
    e2e::RunOptions opts;
    opts.cwd = dir.path();
    opts.env["VARMO_INSTALL"] = install_file().string();
    opts.env["VARMO_ENV"] = "development";
    RunResult r = e2e::run_program(
        "/usr/bin/script", {"-qec", std::string(e2e::VARMO_PROGRAM) + " --format xlsx select invoice", "/dev/null"},
        e2e::isolated(opts));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("never goes to a terminal"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PK"), std::string::npos);
    EXPECT_TRUE(sandbox->request_log("/v3/").empty());
}

// An interrupted export leaves neither its file nor its temporary file; one left by a killed
// run goes with the next complete write of the same file.
TEST_F(Export, AnInterruptedExportLeavesNoTemporaryFile) {
    if (e2e::WINE) GTEST_SKIP() << "signals a POSIX varmo";
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("part.csv", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    };
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        sandbox->set_latency(3000, QUERY);
        e2e::RunOptions opts;
        opts.cwd = dir.path();
        opts.env["VARMO_INSTALL"] = install_file().string();
        opts.env["VARMO_ENV"] = "development";
        const auto [program, words] = e2e::varmo_command({"select", "invoice", "--all", "-o", "part.csv"});
        e2e::BackgroundProcess run(program, words, e2e::isolated(opts), true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (temporaries().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(temporaries().empty());
        run.signal(sig);
        RunResult result = run.finish();
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(temporaries(), std::vector<std::string> {});
        sandbox->set_latency(0, QUERY);
    }

    const auto stale = dir.write("part.csv.tmp123456", "1\n2\n");
    std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    RunResult r = varmo({"select", "invoice", "--max", "2", "-o", "part.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(temporaries(), std::vector<std::string> {"part.csv"});
}

// ---- report parameters ----------------------------------------------------------------------

TEST_F(Export, ReportParamsFollowTheDatesInTheirOrder) {
    RunResult r = varmo({"report", "pl", "2026-01-01", "2026-12-31", "--param", "accounting_method=Cash", "--param",
                         "summarize_column_by=Month", "--param", "customer=12", "--param", "memo=a b&c"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json log = sandbox->request_log(API + "/reports/");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["query_string"], "start_date=2026-01-01&end_date=2026-12-31&accounting_method=Cash&summarize_"
                                      "column_by=Month&customer=12&memo=a%20b%26c&minorversion=75");
    // The month columns of the answer are shown: one per month and the total.
    EXPECT_NE(r.out.find("\tJan 2026\tFeb 2026\t"), std::string::npos) << r.out;
}

// ---- the command line ------------------------------------------------------------------------

TEST_F(Export, UsageErrorsSendNothingAndOldAbbreviationsKeepTheirMeaning) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"select", "invoice", "--columns", "Id,,DocNumber"}, "--columns: empty entry"},
        {{"get", "invoice", "1", "--columns", "Id,CustomerRef."}, "--columns: malformed entry 'CustomerRef.'"},
        {{"select", "invoice", "--columns", ".Id"}, "--columns: malformed entry '.Id'"},
        {{"report", "pl", "--param", "bad-name=1"}, "--param takes NAME=VALUE"},
        {{"report", "pl", "--param", "novalue"}, "--param takes NAME=VALUE"},
        {{"--format", "json", "select", "invoice", "--bom"}, "--bom applies to"},
        {{"--format", "jsonl", "select", "invoice", "--header"}, "--header and --no-header apply to"},
        {{"select", "invoice", "--out", "x.csv"}, "not expected"},
        {{"select", "invoice", "--col", "Id"}, "not expected"},
    };
    for (const Case& c : cases) {
        RunResult r = varmo(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(sandbox->request_log("/v3/").empty());

    // --o is still --order, --s still --start, --m still --max.
    RunResult r = varmo({"select", "invoice", "--o", "DocNumber", "--s", "3", "--m", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statements(), std::vector<std::string> {page(" ORDER BY DocNumber", 3, 2)});
}

} // namespace

#endif
