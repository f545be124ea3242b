/*
 * Turns the words typed for a report's name and period into a full report name and two YYYY-MM-DD
 * dates, writes them back into the view's arguments and hands over to the controller. Each date
 * text is tried as a period word by period and, failing that, by normalize_date; both take the
 * current day from the replaceable today member. In execute the start must be settled before the
 * end, because a missing end date takes its default from the start.
 */
#include "commands/report.hpp"

#include "controllers/base.hpp"
#include "models.hpp"
#include "platform/clock.hpp"
#include "wexlib/text_util.hpp"

#include <cstdio>
#include <ctime>

namespace commands {
namespace {

using namespace std::chrono;

// Help text kept by hand: a shorthand added to normalize_date has to be added here and in
// date_words as well.
const std::string DATE_SHORTHANDS = "shorthands for date are: bom=beginning of current month, boy=beginning of current "
                                    "year, eom=end of current month, eoy=end of current year, today=today";

// tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 1 becomes February 2024.
year_month_day local_today() {
    const std::tm now = platform::local_tm(std::time(nullptr));
    return year {now.tm_year + 1900} / month {static_cast<unsigned>(now.tm_mon + 1)} /
           day {static_cast<unsigned>(now.tm_mday)};
}

// Reads a run of ASCII digits at text[pos]; false when there is none. Values past 99999 are
// kept at 99999, which no part of a valid date reaches.
bool read_number(const std::string& text, size_t& pos, unsigned& value) {
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Testing before multiplying keeps the result at or below 99998 * 10 + 9, so unsigned
        // cannot overflow. Digits past the cap are still consumed: 1234567 gives 99999 and leaves
        // pos after the 7.
        if (value < 99999) value = value * 10 + static_cast<unsigned>(text[pos] - '0');
        if (value > 99999) value = 99999;
        ++pos;
    }
    return pos > start;
}

std::string date_text(year_month_day date) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

// period compares with its own literals, so this list and those comparisons must change together;
// otherwise a word is offered but refused, or accepted but not offered.
const std::vector<std::string> PERIOD_WORDS = {"lastmonth", "lastquarter", "lastyear",
                                               "thismonth", "thisquarter", "ytd"};

constexpr const char* MSG_DATE_FORMS = "A date is yyyy-mm-dd or one of: %s";

// The conversion to year_month_day resolves the last day for that year: February 2024 gives the
// 29th.
year_month_day last_day(year y, month m) { return year_month_day_last(y, month_day_last(m)); }

} // namespace

const std::vector<std::string>& Report::date_words() {
    // Built once, on the first call, by copying PERIOD_WORDS, so that call must come after this
    // file's namespace-level constants are initialised.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> all = {"bom", "boy", "eom", "eoy", "today"};
        all.insert(all.end(), PERIOD_WORDS.begin(), PERIOD_WORDS.end());
        return all;
    }();
    return words;
}

std::optional<std::pair<std::string, std::string>> Report::period(const std::string& text) const {
    const year_month_day now = today();
    // Holding year and month without a day lets month steps carry over the year and never meet a
    // missing day: January 2024 less one month is December 2023.
    const year_month first_of_month = now.year() / now.month();
    // The quarters begin in January, April, July and October.
    const year_month first_of_quarter = now.year() / month {(static_cast<unsigned>(now.month()) - 1) / 3 * 3 + 1};
    const auto span = [](year_month from, year_month to) {
        return std::pair {date_text(from / day {1}), date_text(last_day(to.year(), to.month()))};
    };
    if (text == "thismonth") return span(first_of_month, first_of_month);
    if (text == "lastmonth") return span(first_of_month - months {1}, first_of_month - months {1});
    // In May the quarter's first month is (5 - 1) / 3 * 3 + 1 = 4, so the span runs from April 1
    // to the last day of month 4 + 2, June 30.
    if (text == "thisquarter") return span(first_of_quarter, first_of_quarter + months {2});
    // In February 2024 the current quarter starts in January, so this gives October 1 to December
    // 31, 2023.
    if (text == "lastquarter") return span(first_of_quarter - months {3}, first_of_quarter - months {1});
    if (text == "lastyear") return span((now.year() - years {1}) / January, (now.year() - years {1}) / December);
    // Ends on the current day, not at a month's end, so span does not fit here.
    if (text == "ytd") return std::pair {date_text(now.year() / January / day {1}), date_text(now)};
    return std::nullopt;
}

Report::Report() : BaseCommand("Report"), today(local_today) {}

const std::vector<std::pair<std::string, std::string>>& Report::report_shorthands() {
    static const std::vector<std::pair<std::string, std::string>> table = {{"bs", "BalanceSheet"},
                                                                           {"pl", "ProfitAndLoss"},
                                                                           {"pld", "ProfitAndLossDetail"},
                                                                           {"tb", "TrialBalance"},
                                                                           {"cf", "CashFlow"},
                                                                           {"iv", "InventoryValuation"},
                                                                           {"cs", "CustomerSales"},
                                                                           {"is", "ItemSales"},
                                                                           {"ds", "DepartmentSales"},
                                                                           {"cls", "ClassSales"},
                                                                           {"ci", "CustomerIncome"},
                                                                           {"cb", "CustomerBalance"},
                                                                           {"cbd", "CustomerBalanceDetail"},
                                                                           {"ar", "AgedReceivables"},
                                                                           {"ard", "AgedReceivableDetail"},
                                                                           {"vb", "VendorBalance"},
                                                                           {"vbd", "VendorBalanceDetail"},
                                                                           {"ap", "AgedPayables"},
                                                                           {"apd", "AgedPayableDetail"},
                                                                           {"ve", "VendorExpenses"},
                                                                           {"al", "AccountListDetail"},
                                                                           {"gl", "GeneralLedgerDetail"},
                                                                           {"ts", "TaxSummary"}};
    return table;
}

void Report::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Run a report";
    examples = {"varmo report pl", "varmo report BalanceSheet boy today", "varmo --format csv report ar bom eom",
                "varmo report pl lastquarter    (a period word: its first and last day)"};
    hints = {{"start_date", ValueHint::none, date_words()}, {"end_date", ValueHint::none, date_words()}};
}

void Report::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    std::vector<std::string> choices;
    // Both forms become choices, in the order bs, BalanceSheet, pl, ProfitAndLoss; execute later
    // maps the short one to the full one.
    for (const auto& [shorthand, full] : report_shorthands()) {
        choices.push_back(shorthand);
        choices.push_back(full);
    }
    parser.add_positional("report_name", "Report to run", choices);
    // The default named in the help is applied by execute, so the two must be changed together;
    // the same holds for end_date.
    parser.add_positional("start_date",
                          "Start of report period in format yyyy-mm-dd; " + DATE_SHORTHANDS + "; defaults to boy", {},
                          false);
    parser.add_positional(
        "end_date", "End of report period in format yyyy-mm-dd; " + DATE_SHORTHANDS + "; defaults to eoy", {}, false);
    parser.add_flag("--debug", "debug", "Print debug output of report_object structure instead of report");
    add_export_options(parser, Results::report);
}

unsigned Report::end_of_month(year_month_day date) {
    return static_cast<unsigned>(year_month_day_last(date.year(), month_day_last(date.month())).day());
}

std::pair<bool, std::string> Report::normalize_date(const std::string& text) const {
    const year_month_day now = today();
    if (text == "bom") return {true, date_text(now.year() / now.month() / day {1})};
    if (text == "boy") return {true, date_text(now.year() / January / day {1})};
    if (text == "eom") return {true, date_text(now.year() / now.month() / day {end_of_month(now)})};
    if (text == "eoy") return {true, date_text(now.year() / December / day {31})};
    if (text == "today") return {true, date_text(now)};

    // The text must begin with digits-digits-digits; whatever follows the third number is ignored.
    size_t pos = 0;
    unsigned y = 0, m = 0, d = 0;
    // The chain stops at the first failure, and each size test protects the text[pos++] after it,
    // which also steps over the dash. 2024-2-5 passes; 2024/02/05 fails at the first slash.
    if (!read_number(text, pos, y) || pos >= text.size() || text[pos++] != '-' || !read_number(text, pos, m) ||
        pos >= text.size() || text[pos++] != '-' || !read_number(text, pos, d))
        return {false, text};
    // The three parts are checked as one date, so the result never depends on today's date.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return {false, text};
    // Built only after the range test, because chrono's day and month cannot represent every
    // unsigned value.
    const year_month_day date {year {static_cast<int>(y)}, month {m}, day {d}};
    // Catches days the month lacks: 2023-02-30 passes the ranges above but is refused here.
    if (!date.ok()) return {false, text};
    // Written afresh from the parsed date, so 2024-2-5 comes back as 2024-02-05.
    return {true, date_text(date)};
}

int Report::execute(Model& model, VarmoConsoleView& view) {
    Args& args = view.args;
    // A nonzero code ends the command before any argument is changed.
    if (const int code = check_export_options(model, view)) return code;

    // The accepted forms follow the design's line where a person reads it (a terminal, or -v).
    const auto invalid = [&](const std::string& line) {
        std::vector<std::string> why {line};
        if (view.shows_reasons()) {
            std::string words;
            for (const std::string& word : date_words())
                words += (words.empty() ? "" : ", ") + word;
            why.push_back(wexlib::fill(MSG_DATE_FORMS, {words}));
        }
        view.abort(why);
        return model.EXIT_DATE_INVALID;
    };

    const std::string start_given = args.get("start_date").is_string() ? args.text("start_date") : "boy";
    const auto start_period = period(start_given);
    // A period word supplies its first day. If normalize_date fails, start is the typed text
    // unchanged, and that is what goes back into the arguments.
    auto [start_ok, start] = start_period ? std::pair {true, start_period->first} : normalize_date(start_given);
    args.set("start_date", start);
    if (!start_ok) return invalid("Invalid start date " + start_given);

    // A period as the only date is the whole period.
    const std::string end_given = args.get("end_date").is_string() ? args.text("end_date")
                                  : start_period                   ? start_given
                                                                   : "eoy";
    // With lastquarter as the only date, end_given is lastquarter again and its last day is used:
    // in May 2024 the report covers 2024-01-01 to 2024-03-31. With only bom, which is no period
    // word, the end falls back to eoy: 2024-05-01 to 2024-12-31.
    const auto end_period = period(end_given);
    auto [end_ok, end] = end_period ? std::pair {true, end_period->second} : normalize_date(end_given);
    args.set("end_date", end);
    if (!end_ok) return invalid("Invalid end date " + end_given);

    // Both dates are already normalised at this point, but report_name still holds what was typed
    // until the loop below has run.
    auto controller = get_twin_controller_object(model, view);
    if (!controller) return model.EXIT_OBJECT_CREATION_ERROR;

    const std::string name = args.text("report_name");
    // A full name matches no shorthand and stays as typed; pl becomes ProfitAndLoss. This must
    // happen before the controller executes.
    for (const auto& [shorthand, full] : report_shorthands())
        if (name == shorthand) args.set("report_name", full);

    return controller->execute();
}

} // namespace commands
