// `varmo report` as a user runs it against varmo-sandbox: the request it sends for each name
// and period, the rows in each format, the dump, the clipboard, and the refusals that send
// nothing.

#ifdef VARMO_SANDBOX_BIN

#include "harness.hpp"
#include "sandbox_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

namespace {

using namespace e2e;
using Json = nlohmann::ordered_json;

// The 23 shorthands and full names of the command line, with the endpoint each one asks for.
struct Name {
    // The full name is also the endpoint except in three rows: InventoryValuation asks for
    // InventoryValuationSummary, AccountListDetail for AccountList and GeneralLedgerDetail for
    // GeneralLedger.
    std::string shorthand, full, endpoint;
};
const std::vector<Name> NAMES = {
    {"bs", "BalanceSheet", "BalanceSheet"},
    {"pl", "ProfitAndLoss", "ProfitAndLoss"},
    {"pld", "ProfitAndLossDetail", "ProfitAndLossDetail"},
    {"tb", "TrialBalance", "TrialBalance"},
    {"cf", "CashFlow", "CashFlow"},
    {"iv", "InventoryValuation", "InventoryValuationSummary"},
    {"cs", "CustomerSales", "CustomerSales"},
    {"is", "ItemSales", "ItemSales"},
    {"ds", "DepartmentSales", "DepartmentSales"},
    {"cls", "ClassSales", "ClassSales"},
    {"ci", "CustomerIncome", "CustomerIncome"},
    {"cb", "CustomerBalance", "CustomerBalance"},
    {"cbd", "CustomerBalanceDetail", "CustomerBalanceDetail"},
    {"ar", "AgedReceivables", "AgedReceivables"},
    {"ard", "AgedReceivableDetail", "AgedReceivableDetail"},
    {"vb", "VendorBalance", "VendorBalance"},
    {"vbd", "VendorBalanceDetail", "VendorBalanceDetail"},
    {"ap", "AgedPayables", "AgedPayables"},
    {"apd", "AgedPayableDetail", "AgedPayableDetail"},
    {"ve", "VendorExpenses", "VendorExpenses"},
    {"al", "AccountListDetail", "AccountList"},
    {"gl", "GeneralLedgerDetail", "GeneralLedger"},
    {"ts", "TaxSummary", "TaxSummary"},
};

// Puts a blank before each ASCII capital but one that opens the name, so "ProfitAndLoss" becomes
// "Profit And Loss", the title a report prints on its first line.
std::string spaced(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z' && !out.empty()) out += ' ';
        out += c;
    }
    return out;
}

// Counts the members that become rows (Column, ColData) and the values that become dump lines.
void count_rows(const Json& value, size_t& rows, size_t& texts) {
    // A string, number, boolean or null is one text; an empty object or list adds nothing.
    if (!value.is_object() && !value.is_array()) ++texts;
    if (value.is_object())
        for (const auto& [name, member] : value.items()) {
            // A matching member counts once however many cells it holds, and the walk still goes
            // down into it, so its texts and any rows nested deeper are counted too.
            if (name == "Column" || name == "ColData") ++rows;
            count_rows(member, rows, texts);
        }
    if (value.is_array())
        for (const Json& element : value)
            count_rows(element, rows, texts);
}

// Runs varmo against one sandbox process and one directory that all tests of the suite share.
// SetUp drops planned failures and logged requests but does not reset the company's data, so a
// test that changes them has to call reset() itself.
class ReportSandbox : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox = new SandboxProcess();
        dir = new TempDir();
        // The directory gets both the company configuration and the installation settings from the
        // running sandbox, so the sandbox has to exist first.
        sandbox->write_config(dir->path().string());
        sandbox->write_install((*dir / "install.json").string());
    }
    static void TearDownTestSuite() {
        delete dir;
        delete sandbox;
    }
    void SetUp() override {
        // A planned answer that a test did not use up would otherwise be given to the next test,
        // and old log entries would break the checks for exactly one request.
        sandbox->clear_failures();
        sandbox->clear_log();
    }

    // Builds a fresh set for each call, so a test can change its copy. isolated() unsets or
    // replaces only names that are absent here, which is why VARMO_INSTALL and VARMO_ENV reach the
    // run.
    static RunOptions options() {
        RunOptions opts;
        opts.cwd = dir->path();
        opts.env["VARMO_INSTALL"] = (*dir / "install.json").string();
        opts.env["VARMO_ENV"] = "development";
        return opts;
    }
    static RunResult varmo(const std::vector<std::string>& args) { return run_varmo(args, options()); }

    // The requests under prefix since the log was last cleared, once there are at least
    // count: the sandbox logs a request just after it has answered, so varmo may be gone
    // before the entry is there.
    static Json requests(size_t count, const std::string& prefix = "") {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        Json log = sandbox->request_log(prefix);
        // Polls every 10 ms for at most about 5 seconds. When time runs out the shorter log is
        // returned without a failure, so callers check the size themselves; it can also be larger
        // than count.
        while (log.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log = sandbox->request_log(prefix);
        }
        return log;
    }
    // Checks the one report request sent since the log was last cleared, then clears it so that
    // the next call in the same test starts from zero. A failed ASSERT leaves only this helper,
    // not the calling test, and then the log stays uncleared.
    static void expect_one_request(const std::string& endpoint, const std::string& start, const std::string& end) {
        const Json log = requests(1, "/v3/company/" + SandboxProcess::realm() + "/reports/");
        ASSERT_EQ(log.size(), 1u) << log.dump();
        EXPECT_EQ(log[0]["method"], "GET");
        EXPECT_EQ(log[0]["path"], "/v3/company/" + SandboxProcess::realm() + "/reports/" + endpoint);
        // The aging reports age as of report_date, which the service otherwise takes as today.
        const bool aging = endpoint.rfind("Aged", 0) == 0;
        // The whole string is compared, so the order of the parameters counts. For AgedPayables
        // ending 2025-12-31 it ends in
        // "&end_date=2025-12-31&report_date=2025-12-31&minorversion=75"; for BalanceSheet the
        // report_date part is absent.
        EXPECT_EQ(log[0]["query_string"], "start_date=" + start + "&end_date=" + end +
                                              (aging ? "&report_date=" + end : "") + "&minorversion=75");
        sandbox->clear_log();
    }

    static SandboxProcess* sandbox;
    static TempDir* dir;
};

SandboxProcess* ReportSandbox::sandbox = nullptr;
TempDir* ReportSandbox::dir = nullptr;

// Matches the third header row, such as "Printed 2025-01-31 09:05:00+01:00"; the offset needs a
// sign and a colon, so a plain "Z" would not match.
const std::string PRINTED = R"(Printed \d{4}-\d\d-\d\d \d\d:\d\d:\d\d[-+]\d\d:\d\d)";

// The json run comes first because its document supplies the expected sizes: its row count for csv
// and tsv, its text count for the debug dump.
TEST_F(ReportSandbox, EachFormatShowsTheReportThatWasAskedFor) {
    // json: the whole document, one line, ASCII only.
    RunResult json = varmo({"--format", "json", "report", "al", "2025-01-01", "2025-12-31"});
    ASSERT_EQ(json.status, 0) << json.err;
    expect_one_request("AccountList", "2025-01-01", "2025-12-31");
    ASSERT_EQ(lines(json.out).size(), 1u);
    // With a signed char, a byte of 0x80 or more would be negative and pass the comparison;
    // unsigned char makes it fail as it must.
    for (unsigned char c : json.out)
        ASSERT_LT(c, 0x80) << json.out;
    EXPECT_NE(json.out.find("Entretien d'\\u00e9quipement"), std::string::npos);
    const Json document = Json::parse(json.out);
    EXPECT_EQ(document["Header"]["ReportName"], "AccountList");
    // Checked on the raw text, since parsing would hide the blank after each colon.
    EXPECT_EQ(json.out.rfind("{\"Header\": {\"Time\": \"", 0), 0u) << json.out.substr(0, 80);

    size_t rows = 0, texts = 0;
    count_rows(document, rows, texts);

    // csv and tsv: four header rows, then the headings and the data rows.
    for (const std::string format : {"csv", "tsv"}) {
        RunResult r = varmo({"--format", format, "report", "AccountListDetail", "2025-01-01", "2025-12-31"});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_one_request("AccountList", "2025-01-01", "2025-12-31");
        const auto out = lines(r.out);
        // The four are title, period, printed time and an empty row; each Column or ColData member
        // then gives one line.
        ASSERT_EQ(out.size(), 4 + rows) << r.out;
        const std::string q = format == "csv" ? "\"" : "";
        EXPECT_EQ(out[0], q + "Account List" + q);
        EXPECT_EQ(out[1], q + "2025-01-01 to 2025-12-31" + q);
        EXPECT_TRUE(std::regex_match(out[2], std::regex(q + PRINTED + q))) << out[2];
        // The empty row still has one cell: csv writes it as a pair of quotes, tsv as an empty
        // line.
        EXPECT_EQ(out[3], q + q);
        // In csv this is the closing quote, a comma, a blank and the next opening quote. The
        // search below also shows that csv and tsv keep the accented letter as it is, where json
        // escapes it.
        const std::string sep = format == "csv" ? "\", \"" : "\t";
        EXPECT_NE(r.out.find("Entretien d'équipement" + sep), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }

    // --debug: one line per text of the document, whatever the format.
    RunResult debug = varmo({"--format", "csv", "report", "al", "2025-01-01", "2025-12-31", "--debug"});
    ASSERT_EQ(debug.status, 0) << debug.err;
    expect_one_request("AccountList", "2025-01-01", "2025-12-31");
    auto dump = lines(debug.out);
    // The dump ends with a line feed of its own, and the view adds one.
    ASSERT_FALSE(dump.empty());
    // lines() drops the last line feed but keeps the empty line before it: "x\n\n" gives "x" and
    // "". That extra entry is removed so the size can equal the number of texts.
    EXPECT_EQ(dump.back(), "");
    dump.pop_back();
    EXPECT_EQ(dump.size(), texts);
    EXPECT_NE(std::find(dump.begin(), dump.end(), "rep.Header.ReportName = AccountList"), dump.end());
    EXPECT_NE(std::find(dump.begin(), dump.end(), "rep.Header.StartPeriod = 2025-01-01"), dump.end());
    // The path after "rep" goes on with a dot or a bracket and holds no white space; the value
    // after " = " may be empty.
    for (const std::string& line : dump)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(rep[.\[]\S* = .*)"))) << line;
}

TEST_F(ReportSandbox, ClipboardTakesTheRowsInsteadOfStandardOutput) {
    TempDir bin;
    const fs::path xclip = bin.write("xclip", "#!/bin/sh\ncat > \"" + (bin / "clipboard.txt").string() + "\"\n");
    fs::permissions(xclip, fs::perms::owner_all);
    RunOptions opts = options();
    opts.env["DISPLAY"] = ":99";
    // nullopt takes the variable out of the run's environment, so the run sees an X display and no
    // Wayland one whatever desktop the tests run on.
    opts.env["WAYLAND_DISPLAY"] = std::nullopt;
    opts.env["PATH"] = bin.path().string() + ":" + std::getenv("PATH");

    RunResult r = run_varmo({"--clipboard", "report", "pl", "2025-01-01", "2025-12-31"}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Saving results to clipboard\n");
    expect_one_request("ProfitAndLoss", "2025-01-01", "2025-12-31");
    const auto copied = bin.read("clipboard.txt");
    ASSERT_TRUE(copied);

    RunResult shown = varmo({"report", "pl", "2025-01-01", "2025-12-31"});
    ASSERT_EQ(shown.status, 0);
    auto a = lines(*copied), b = lines(shown.out);
    ASSERT_EQ(a.size(), b.size());
    // Also makes the indexes 0 and 2 below valid.
    ASSERT_GT(a.size(), 5u);
    EXPECT_EQ(a[0], "Profit And Loss");
    a[2] = b[2] = ""; // the printed time may differ by a second
    EXPECT_EQ(a, b);
    // lines() gives the same result with or without a final line feed, so the last byte is checked
    // on its own.
    EXPECT_EQ(copied->back(), '\n');
}

// Runs each report twice, by shorthand and by full name; both must send the same endpoint, and the
// title comes from the endpoint, so "al" prints "Account List".
TEST_F(ReportSandbox, EveryNameRunsAndAsksForItsEndpoint) {
    for (const Name& name : NAMES) {
        for (const std::string& given : {name.shorthand, name.full}) {
            RunResult r = varmo({"report", given, "2025-01-01", "2025-12-31"});
            ASSERT_EQ(r.status, 0) << given << ": " << r.err;
            expect_one_request(name.endpoint, "2025-01-01", "2025-12-31");
            const auto out = lines(r.out);
            ASSERT_GE(out.size(), 5u) << given;
            EXPECT_EQ(out[0], spaced(name.endpoint)) << given;
            EXPECT_EQ(out[1], "2025-01-01 to 2025-12-31") << given;
        }
    }
}

TEST_F(ReportSandbox, DatesAsSentToTheService) {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    // tm_year counts from 1900, so 125 is 2025; adding 1899 further down gives the year before.
    const std::string year = std::to_string(local.tm_year + 1900);

    ASSERT_EQ(varmo({"report", "pl"}).status, 0);
    expect_one_request("ProfitAndLoss", year + "-01-01", year + "-12-31");
    // One date is the start: it is sent with month and day padded to two digits, and the end stays
    // the last day of the current year.
    ASSERT_EQ(varmo({"report", "pl", "2021-1-5"}).status, 0);
    expect_one_request("ProfitAndLoss", "2021-01-05", year + "-12-31");
    // A start after the end is the service's business.
    ASSERT_EQ(varmo({"report", "bs", "2021-12-31T10:00", "2020-02-29"}).status, 0);
    expect_one_request("BalanceSheet", "2021-12-31", "2020-02-29");
    // A period word alone is its first and last day.
    const std::string last_year = std::to_string(local.tm_year + 1899);
    ASSERT_EQ(varmo({"report", "pl", "lastyear"}).status, 0);
    expect_one_request("ProfitAndLoss", last_year + "-01-01", last_year + "-12-31");
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    ASSERT_EQ(varmo({"report", "bs", "ytd"}).status, 0);
    expect_one_request("BalanceSheet", year + "-01-01", today);
}

TEST_F(ReportSandbox, RefusedDatesAndNamesSendNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // 2021 is no leap year, so February 29 is refused; BOY is refused because period words are
    // matched in lower case. Each message names the date as the user typed it.
    const std::vector<Case> cases = {
        {{"report", "pl", "2021-02-29"}, 204, "Aborting because:\nInvalid start date 2021-02-29\n"},
        {{"report", "pl", "2021-01-01", "2021-13-01"}, 204, "Aborting because:\nInvalid end date 2021-13-01\n"},
        {{"report", "pl", "BOY", "0000-01-01"}, 204, "Aborting because:\nInvalid start date BOY\n"},
        {{"report", "pl", "2021/12/31"}, 204, "Aborting because:\nInvalid start date 2021/12/31\n"},
    };
    for (const Case& c : cases) {
        RunResult r = varmo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // On a terminal the accepted forms follow the line.
    if (!e2e::WINE) {
        // The list of accepted forms is absent from the piped runs above, which compare the whole
        // error text. The pseudo-terminal turns each line feed into CR LF.
        RunResult shown = e2e::run_varmo_on_terminals({"report", "pl", "lastweek"}, options(), {});
        EXPECT_EQ(shown.status, 204);
        EXPECT_EQ(shown.err, "Aborting because:\r\nInvalid start date lastweek\r\nA date is yyyy-mm-dd or one of: "
                             "bom, boy, eom, eoy, today, lastmonth, lastquarter, lastyear, thismonth, thisquarter, "
                             "ytd\r\n");
    }
    // Shorthands are matched by case too: "PL" is a usage error with status 2, not a refused date.
    RunResult usage = varmo({"report", "PL"});
    EXPECT_EQ(usage.status, 2);
    // Not even a token refresh reached the sandbox: after one accepted run, its report request
    // is all the log holds.
    ASSERT_EQ(varmo({"report", "pl", "2021-02-28"}).status, 0);
    // No prefix is given and nothing has cleared the log since SetUp, so a request by any of the
    // refused runs would be counted here.
    const Json log = requests(1);
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["query"]["start_date"], "2021-02-28");
}

TEST_F(ReportSandbox, AgingReportsAgeAsOfTheEndDate) {
    const std::string reports = "/v3/company/" + SandboxProcess::realm() + "/reports/";
    struct Case {
        std::vector<std::string> args;
        std::string query, as_of;
    } cases[] = {
        {{"report", "ar", "2025-01-01", "2025-06-30"},
         "start_date=2025-01-01&end_date=2025-06-30&report_date=2025-06-30&minorversion=75",
         "2025-06-30"},
        // A report_date of the user's own is sent once, as given.
        {{"report", "apd", "2025-01-01", "2025-06-30", "--param", "report_date=2025-03-31"},
         "start_date=2025-01-01&end_date=2025-06-30&report_date=2025-03-31&minorversion=75",
         "2025-03-31"},
    };
    for (const Case& c : cases) {
        // The json format is asked for because the test reads the options in the answer's header
        // as well as the request.
        std::vector<std::string> args = {"--format", "json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = varmo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Json log = requests(1, reports);
        ASSERT_EQ(log.size(), 1u) << log.dump();
        EXPECT_EQ(log[0]["query_string"], c.query);
        sandbox->clear_log();
        const Json options = Json::parse(r.out)["Header"]["Option"];
        // The braces build an object with the members Name and Value, which has to equal an entry
        // of the list as a whole.
        EXPECT_NE(std::find(options.begin(), options.end(), Json {{"Name", "report_date"}, {"Value", c.as_of}}),
                  options.end())
            << options.dump();
    }
}

// The sandbox keeps a built report until the company's data change: a kept answer carries
// the time of its own request, and a write or a reset shows in the next report.
TEST_F(ReportSandbox, KeptReportsFollowTheCompanyData) {
    auto ledger = [] {
        RunResult r = varmo({"--format", "json", "report", "gl", "2025-01-01", "2026-12-31"});
        // ASSERT_EQ returns without a value, which a lambda that returns a document cannot do, so
        // this check is an EXPECT_EQ.
        EXPECT_EQ(r.status, 0) << r.err;
        return Json::parse(r.out);
    };
    // Takes its own copy, so the documents compared later keep their Time.
    auto without_time = [](Json report) {
        report["Header"].erase("Time");
        return report;
    };
    const Json first = ledger();
    // Longer than one second, so the two times differ even if they are written in whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const Json again = ledger();
    EXPECT_NE(first["Header"]["Time"], again["Header"]["Time"]);
    EXPECT_EQ(without_time(again), without_time(first));

    ASSERT_EQ(varmo({"void", "invoice", "2"}).status, 0);
    EXPECT_NE(without_time(ledger()), without_time(first));
    // Shows that a reset brings the first ledger back, and also undoes the void for the tests that
    // share this sandbox.
    sandbox->reset();
    EXPECT_EQ(without_time(ledger()), without_time(first));
}

TEST_F(ReportSandbox, HeaderWithoutTimeIsAKeyErrorAndShowsNothing) {
    // The status is 200, so the run fails on the document itself and not on the transport. Name
    // and start date are present, yet standard output stays empty: no row is shown before the
    // missing member is noticed.
    sandbox->fail_next("/v3/company/" + SandboxProcess::realm() + "/reports/TrialBalance", 200,
                       R"({"Header": {"ReportName": "TrialBalance", "StartPeriod": "2025-01-01"}, "Rows": {}})");
    RunResult r = varmo({"report", "tb", "2025-01-01", "2025-12-31"});
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.err, "Aborting because:\nKey error: 'Time'\n");
    EXPECT_EQ(r.out, "");
}

} // namespace

#endif
