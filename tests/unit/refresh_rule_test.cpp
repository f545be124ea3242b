// The refresh rule of the service connection, against a fake clock.

#include "models.hpp"

#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Clock = std::chrono::system_clock;

// A local moment plus a fraction of a second.
Clock::time_point local(int year, int month, int day, int hour, int minute, int second, int millis = 0) {
    std::tm fields {};
    // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // The fields are taken as local time, just as the stored stamps are, so the elapsed seconds in
    // the table do not depend on the time zone of the machine.
    std::optional<std::time_t> moment = platform::from_local_tm(fields);
    // A fatal assertion cannot be used in a function that returns a value. This one records the
    // failure, and value_or(0) lets the function finish with the epoch.
    EXPECT_TRUE(moment.has_value());
    return Clock::from_time_t(moment.value_or(0)) + std::chrono::milliseconds(millis);
}

struct Case {
    const char* name;
    const char* last_refresh_time;
    const char* expires;
    Clock::time_point now;
    bool expected;
};

// A refresh is due once the elapsed seconds exceed the lifetime minus 30. For 10:00 and 3600 the
// limit is 3570: at 10:59:30 exactly 3570 have passed and the token still counts as fresh, half a
// second later it does not. A lifetime of 20 gives a limit of -10, which even zero elapsed seconds
// exceed. A clock set back two hours gives -7200, which stays below 3570. A stamp or lifetime that
// cannot be read makes the refresh due.
TEST(RefreshRule, ElapsedAgainstLifetimeMinus30) {
    const Case cases[] = {
        {"exactly the limit minus 30", "2026-03-02 10:00", "3600", local(2026, 3, 2, 10, 59, 30), false},
        {"half a second later", "2026-03-02 10:00", "3600", local(2026, 3, 2, 10, 59, 30, 500), true},
        {"fresh token", "2026-03-02 10:00", "3600", local(2026, 3, 2, 10, 5, 0), false},
        {"a day later", "2026-03-02 10:00", "3600", local(2026, 3, 3, 10, 0, 0), true},
        {"clock set back before the stored time", "2026-03-02 10:00", "3600", local(2026, 3, 2, 8, 0, 0), false},
        {"a lifetime under 30 seconds", "2026-03-02 10:00", "20", local(2026, 3, 2, 10, 0, 0), true},
        {"empty time stamp", "", "3600", local(2026, 3, 2, 10, 5, 0), true},
        {"time stamp with seconds", "2026-03-02 10:00:00", "3600", local(2026, 3, 2, 10, 5, 0), true},
        {"time stamp that is no date", "2026-13-02 10:00", "3600", local(2026, 3, 2, 10, 5, 0), true},
        {"a day the month lacks", "2026-02-31 10:00", "3600", local(2026, 3, 3, 10, 5, 0), true},
        {"words", "yesterday", "3600", local(2026, 3, 2, 10, 5, 0), true},
        {"empty lifetime", "2026-03-02 10:00", "", local(2026, 3, 2, 10, 5, 0), true},
        {"lifetime not a whole number", "2026-03-02 10:00", "1h", local(2026, 3, 2, 10, 5, 0), true},
        {"lifetime too large to read", "2026-03-02 10:00", "99999999999999999999999", local(2026, 3, 2, 10, 5, 0),
         true},
        // Beyond the clock's range: no overflow in the conversion, and the refresh is due.
        {"the clock's last day", "2262-04-12 00:00", "3600", local(2026, 3, 2, 10, 5, 0), true},
        {"far beyond the clock", "9999-12-31 23:59", "3600", local(2026, 3, 2, 10, 5, 0), true},
    };
    for (const Case& c : cases) {
        // A new model for each row keeps the stamp, lifetime and clock of one row out of the next.
        Model model("varmo", "0.83");
        model.set_company_config_variable("last_refresh_time", c.last_refresh_time);
        model.set_company_config_variable("expires", c.expires);
        const Clock::time_point now = c.now;
        model.set_clock([now] { return now; });
        EXPECT_EQ(model._refresh_needed(), c.expected) << c.name;
    }
}

TEST(RefreshRule, TheStampNamesItsMomentOnlyWithinTheClocksRange) {
    EXPECT_EQ(Model::refresh_time_of("2026-03-02 10:00"), local(2026, 3, 2, 10, 0, 0));
    // The first two stamps lie too late for the clock, the third names a day February lacks, and
    // the fourth has seconds, which the stored form does not allow. Each must give an empty
    // result, not a wrapped or shifted moment.
    for (const char* stamp : {"2262-04-12 00:00", "9999-12-31 23:59", "2026-02-31 10:00", "2026-03-02 10:00:00"})
        EXPECT_FALSE(Model::refresh_time_of(stamp).has_value()) << stamp;
}

} // namespace
