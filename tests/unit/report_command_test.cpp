/*
 * Checks how the report command turns words and dates into a report name and a date range, up to
 * the point where a controller would take over. Each command gets a fixed day through its
 * replaceable today function, so leap years, month ends and quarter changes can be tried at will.
 * The table tests call normalize_date, period and end_of_month directly. The fixture tests go
 * through execute, which reads the arguments from the view, writes the normalised dates back into
 * it and returns an exit code, so they check that code, the view and the captured stderr.
 */
#include "commands/report.hpp"
#include "models.hpp"
#include "views.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace std::chrono;
using commands::Report;

Report command_on(year_month_day today) {
    Report command;
    // The day is captured by value because the command is returned and outlives the parameter.
    command.today = [today] { return today; };
    return command;
}

TEST(ReportCommand, ChoicesAreShorthandThenFullNameInTableOrder) {
    const auto& table = Report::report_shorthands();
    // The size is asserted first because entries up to index 21 are read below.
    ASSERT_EQ(table.size(), 23u);
    EXPECT_EQ(table.front(), (std::pair<std::string, std::string> {"bs", "BalanceSheet"}));
    EXPECT_EQ(table[5], (std::pair<std::string, std::string> {"iv", "InventoryValuation"}));
    EXPECT_EQ(table[20], (std::pair<std::string, std::string> {"al", "AccountListDetail"}));
    EXPECT_EQ(table[21], (std::pair<std::string, std::string> {"gl", "GeneralLedgerDetail"}));
    EXPECT_EQ(table.back(), (std::pair<std::string, std::string> {"ts", "TaxSummary"}));
    // Shorthands and full names share one set, so any word that occurs twice, even once on each
    // side, makes it smaller: 23 pairs must give 2 * 23 = 46 words.
    std::set<std::string> names;
    for (const auto& [shorthand, full] : table)
        names.insert({shorthand, full});
    EXPECT_EQ(names.size(), 46u);
}

struct DateCase {
    std::string text;
    bool ok;
    std::string expected; // the normalised date; on failure the text itself comes back
};

// Dates that do not depend on today: each is checked under several todays, since a date
// built one part at a time onto today's date would fail on the 31st or in February.
TEST(ReportCommand, NormalizeDateTable) {
    // The three parts are read as numbers, so missing or extra leading zeros do not matter, and
    // text after the day is ignored. The year must lie between 1 and 9999. 2000 is a leap year
    // because 400 divides it, 1900 is not, so only the first has a 29 February. Digits too long
    // for an integer must fail instead of wrapping round to a valid number. The words are
    // case-sensitive, so BOY is not a date.
    const std::vector<DateCase> cases = {
        {"2021-12-31", true, "2021-12-31"},
        {"2021-1-5", true, "2021-01-05"},
        {"02021-001-005", true, "2021-01-05"},
        {"2021-12-31T10:00", true, "2021-12-31"},
        {"2021-12-31 and anything after", true, "2021-12-31"},
        {"2021-02-28", true, "2021-02-28"},
        {"2021-04-30", true, "2021-04-30"},
        {"2024-02-29", true, "2024-02-29"},
        {"2000-02-29", true, "2000-02-29"},
        {"2023-02-29", false, ""},
        {"1900-02-29", false, ""},
        {"2021-13-01", false, ""},
        {"2021-04-31", false, ""},
        {"2021-00-10", false, ""},
        {"2021-01-00", false, ""},
        {"0000-01-01", false, ""},
        {"1-1-1", true, "0001-01-01"},
        {"999-12-31", true, "0999-12-31"},
        {"9999-12-31", true, "9999-12-31"},
        {"10000-01-01", false, ""},
        {"99999999999999999999-01-01", false, ""},
        {"2021-01-99999999999999999999", false, ""},
        {"2021/12/31", false, ""},
        {"20211231", false, ""},
        {"2021-12", false, ""},
        {"2021-12-", false, ""},
        {"-2021-12-31", false, ""},
        {"BOY", false, ""},
        {"Today", false, ""},
        {"", false, ""},
        {" 2021-01-01", false, ""},
    };
    for (year_month_day today : {2024y / February / 10d, 2023y / January / 31d, 2021y / December / 31d}) {
        const Report command = command_on(today);
        for (const DateCase& c : cases) {
            const auto [ok, text] = command.normalize_date(c.text);
            EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
            // On failure the caller gets its own text back unchanged, which lets execute quote it
            // in the error message.
            EXPECT_EQ(text, c.ok ? c.expected : c.text) << '"' << c.text << '"';
        }
    }
}

TEST(ReportCommand, ShorthandsCountFromToday) {
    struct Case {
        year_month_day today;
        std::string bom, boy, eom, eoy, today_text;
    };
    // February appears in a leap year and in a common year, giving 29 and 28. December checks that
    // the end of the month is found without running into a month 13.
    const std::vector<Case> cases = {
        {2024y / February / 10d, "2024-02-01", "2024-01-01", "2024-02-29", "2024-12-31", "2024-02-10"},
        {2023y / February / 28d, "2023-02-01", "2023-01-01", "2023-02-28", "2023-12-31", "2023-02-28"},
        {2021y / April / 30d, "2021-04-01", "2021-01-01", "2021-04-30", "2021-12-31", "2021-04-30"},
        {2021y / December / 1d, "2021-12-01", "2021-01-01", "2021-12-31", "2021-12-31", "2021-12-01"},
    };
    for (const Case& c : cases) {
        const Report command = command_on(c.today);
        EXPECT_EQ(command.normalize_date("bom").second, c.bom);
        EXPECT_EQ(command.normalize_date("boy").second, c.boy);
        EXPECT_EQ(command.normalize_date("eom").second, c.eom);
        EXPECT_EQ(command.normalize_date("eoy").second, c.eoy);
        EXPECT_EQ(command.normalize_date("today").second, c.today_text);
    }
    // The century rule is checked on its own: 1900 has 28 days in February, 2000 has 29.
    EXPECT_EQ(Report::end_of_month(1900y / February / 1d), 28u);
    EXPECT_EQ(Report::end_of_month(2000y / February / 1d), 29u);
}

TEST(ReportCommand, PeriodWordsAreTheirFirstAndLastDay) {
    struct Case {
        year_month_day today;
        std::string word, first, last;
    };
    // A quarter starts in January, April, July or October. 31 August lies in the one from July, so
    // lastquarter is April to June, and its last day is the 30th although today is a 31st. From
    // February, lastquarter goes back into the previous year. ytd is the one word here whose last
    // day is today and not the end of a calendar period.
    const std::vector<Case> cases = {
        {2024y / March / 15d, "thismonth", "2024-03-01", "2024-03-31"},
        {2024y / March / 15d, "lastmonth", "2024-02-01", "2024-02-29"},
        {2024y / January / 31d, "lastmonth", "2023-12-01", "2023-12-31"}, // across the year
        {2024y / March / 31d, "thisquarter", "2024-01-01", "2024-03-31"},
        {2024y / April / 1d, "thisquarter", "2024-04-01", "2024-06-30"},
        {2024y / December / 31d, "thisquarter", "2024-10-01", "2024-12-31"},
        {2024y / February / 29d, "lastquarter", "2023-10-01", "2023-12-31"},
        {2024y / August / 31d, "lastquarter", "2024-04-01", "2024-06-30"},
        {2024y / February / 29d, "lastyear", "2023-01-01", "2023-12-31"},
        {2024y / February / 29d, "ytd", "2024-01-01", "2024-02-29"},
    };
    for (const Case& c : cases) {
        const auto span = command_on(c.today).period(c.word);
        // The span is dereferenced next, so an empty result has to stop the test.
        ASSERT_TRUE(span) << c.word;
        EXPECT_EQ(*span, (std::pair {c.first, c.last})) << c.word << " " << static_cast<unsigned>(c.today.month());
    }
    // Words for a single day, real dates and other spellings are no periods and give an empty
    // result; bom and today are left to normalize_date.
    for (const char* other : {"bom", "today", "LastMonth", "2024-01-01", ""})
        EXPECT_FALSE(command_on(2024y / March / 15d).period(other)) << other;
}

// execute up to the controller: the checks in order, their messages, and what is (not yet)
// rewritten in the parsed arguments.
class ReportExecute : public testing::Test {
protected:
    // Sets every argument anew, because execute rewrites the dates in the view and a test calls
    // run several times on the same one.
    int run(Report& command, const std::string& name, std::optional<std::string> start,
            std::optional<std::string> end) {
        view.args.set("report_name", name);
        // A date that was not given is stored as null, which is different from an empty string:
        // null gets the default date, while "" is rejected as invalid.
        view.args.set("start_date", start ? Args::Json(*start) : Args::Json());
        view.args.set("end_date", end ? Args::Json(*end) : Args::Json());
        view.args.set("debug", false);
        // GoogleTest allows one stderr capture at a time, so each capture is closed right after
        // execute, before the next run can open another. err holds the output of the latest run
        // only.
        testing::internal::CaptureStderr();
        const int code = command.execute(model, view);
        err = testing::internal::GetCapturedStderr();
        return code;
    }

    Model model {"varmo", "0.83"};
    VarmoConsoleView view;
    std::string err;
};

TEST_F(ReportExecute, InvalidDatesAbortBeforeAnythingConnects) {
    Report command = command_on(2024y / February / 10d);
    EXPECT_EQ(run(command, "pl", "2021-02-30", "nonsense"), 204);
    // The start is checked first and ends the command, so the bad end date "nonsense" is not
    // mentioned.
    EXPECT_EQ(err, "Aborting because:\nInvalid start date 2021-02-30\n");
    EXPECT_EQ(view.args.text("report_name"), "pl");

    EXPECT_EQ(run(command, "pl", "2021-1-5", "2021-12-32"), 204);
    EXPECT_EQ(err, "Aborting because:\nInvalid end date 2021-12-32\n");
    // The start was already normalised and written back when the end date failed, so an aborted
    // command can leave one date rewritten. The report name is still the shorthand.
    EXPECT_EQ(view.args.text("start_date"), "2021-01-05");
    EXPECT_EQ(view.args.text("report_name"), "pl");

    EXPECT_EQ(run(command, "pl", "", std::nullopt), 204);
    // An empty start date leaves nothing between the blank and the line end.
    EXPECT_EQ(err, "Aborting because:\nInvalid start date \n");
    // A null client after all three runs shows that none of them got as far as connecting.
    EXPECT_EQ(model.qb_client, nullptr);
}

TEST_F(ReportExecute, MissingControllerEndsWith201AndNoMessage) {
    Report command = command_on(2024y / February / 10d);
    // A class name without a controller lets execute finish its work on the dates and then stop
    // with 201, so the rewritten arguments can be checked without a service.
    command.class_name = "NoSuchReport";
    EXPECT_EQ(run(command, "pl", std::nullopt, std::nullopt), 201);
    EXPECT_EQ(err, "");
    // Without dates the range is the whole current year, from boy to eoy.
    EXPECT_EQ(view.args.text("start_date"), "2024-01-01");
    EXPECT_EQ(view.args.text("end_date"), "2024-12-31");
    // The name is expanded only once a controller is there to run it.
    EXPECT_EQ(view.args.text("report_name"), "pl");

    // A start after the end is passed on, and a single date is the start date.
    EXPECT_EQ(run(command, "bs", "eom", "boy"), 201);
    EXPECT_EQ(view.args.text("start_date"), "2024-02-29");
    EXPECT_EQ(view.args.text("end_date"), "2024-01-01");
    // A period alone is its whole span; beside a date it gives its first day as the start and
    // its last day as the end.
    const struct {
        std::optional<std::string> start, end;
        std::string start_date, end_date;
    } periods[] = {
        {"lastmonth", std::nullopt, "2024-01-01", "2024-01-31"},
        {"lastquarter", std::nullopt, "2023-10-01", "2023-12-31"},
        {"lastyear", "today", "2023-01-01", "2024-02-10"},
        {"2023-06-01", "lastmonth", "2023-06-01", "2024-01-31"},
        {"eom", "thisquarter", "2024-02-29", "2024-03-31"},
    };
    // Today is still 10 February 2024. In the third row lastyear beside an end date gives only its
    // first day, 2023-01-01, and the end is today, 2024-02-10. In the fourth, lastmonth as the end
    // gives only its last day, 2024-01-31.
    for (const auto& p : periods) {
        EXPECT_EQ(run(command, "bs", p.start, p.end), 201) << err;
        // The start can be dereferenced for the label because every row of this table has one.
        EXPECT_EQ(view.args.text("start_date"), p.start_date) << *p.start;
        EXPECT_EQ(view.args.text("end_date"), p.end_date) << *p.start;
    }
    // The default end belongs to today's year, not to the year of the start: a start in 2021 still
    // runs to the end of 2024.
    EXPECT_EQ(run(command, "pl", "2021-01-01", std::nullopt), 201);
    EXPECT_EQ(view.args.text("end_date"), "2024-12-31");
}

} // namespace
