// The forms of the stored refresh time and lifetime that the refresh rule reads: what it
// takes as a fresh token and what makes it refresh.

#include "models.hpp"

#include "platform/clock.hpp"

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::system_clock;

TEST(RefreshStamp, FormsOfTimeStampAndLifetime) {
    std::tm fields {};
    fields.tm_year = 2026 - 1900;
    fields.tm_mon = 2;
    fields.tm_mday = 2;
    fields.tm_hour = 9;
    fields.tm_min = 10;
    const Clock::time_point now = Clock::from_time_t(platform::from_local_tm(fields).value_or(0));

    struct Case {
        const char* last_refresh_time;
        const char* expires;
        bool refresh;
    };
    const Case cases[] = {
        {"2026-03-02 09:05", "3600", false},    {"2026-3-2 9:5", "3600", false},  // one digit after the year is enough
        {"2026-03-02 09:05", " 3600\t", false},                                   // white space around the lifetime
        {"2026-03-02 09:05", "+3600", false},   {"2026-03-02 09:05", "-5", true}, // a negative lifetime is always due
        {"2026-003-02 09:05", "3600", true},                                      // three digits
        {"26-03-02 09:05", "3600", true},                                         // a short year
        {"2026-03-02  09:05", "3600", true},                                      // two blanks
        {"2026-03-02 09:05 ", "3600", true},                                      // trailing blank
        {"2026-03-02T09:05", "3600", true},     {"2026-03-02 09:05", "3600 s", true},
        {"2026-03-02 09:05", "+", true},        {"2026-03-02 09:05", "36 00", true},
    };
    for (const Case& c : cases) {
        Model model("varmo", "0.83");
        model.set_company_config_variable("last_refresh_time", c.last_refresh_time);
        model.set_company_config_variable("expires", c.expires);
        model.set_clock([now] { return now; });
        EXPECT_EQ(model._refresh_needed(), c.refresh) << "'" << c.last_refresh_time << "' '" << c.expires << "'";
    }
}

} // namespace
