#pragma once

#include "commands/base.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace commands {

/// `report`: checks and normalises the report name and the period, then runs the controller.
class Report : public BaseCommand {
public:
    using Today = std::function<std::chrono::year_month_day()>;

    /// The command, counting the date shorthands from the local date of the moment they are used.
    Report();
    void parser_preconfigure() override;
    void parser_postconfigure() override;
    /// Normalises the start date (default boy) and the end date (default eoy), aborting with
    /// EXIT_DATE_INVALID at the first invalid one, before anything connects; then runs the
    /// controller with the full report name. A period word as the start date gives its first
    /// day, and its last day as the end date when none is given; as the end date, its last day.
    /// EXIT_OBJECT_CREATION_ERROR, without a message, when there is no controller.
    int execute(Model& model, VarmoConsoleView& view) override;

    /// A date shorthand (bom, boy, eom, eoy, today) or a text that begins with
    /// digits-digits-digits naming a calendar date of the years 1 to 9999, as YYYY-MM-DD;
    /// {false, text} when it is neither.
    std::pair<bool, std::string> normalize_date(const std::string& text) const;
    /// A bookkeeping period word (lastmonth, lastquarter, lastyear, thismonth, thisquarter,
    /// ytd) as its first and last day, YYYY-MM-DD, counted from today; nullopt for any other text.
    std::optional<std::pair<std::string, std::string>> period(const std::string& text) const;
    /// Every word a date argument takes besides YYYY-MM-DD: the shorthands, then the periods.
    static const std::vector<std::string>& date_words();
    /// The number of days of the date's month in the date's year (Gregorian).
    static unsigned end_of_month(std::chrono::year_month_day date);

    /// The shorthands and the service's full report names, in the order the command offers them.
    static const std::vector<std::pair<std::string, std::string>>& report_shorthands();

    /// Today's local date; the date shorthands count from it (tests put a fixed date here).
    Today today;
};

} // namespace commands
