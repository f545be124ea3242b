/*
 * Converts through the C runtime; mktime normalises out-of-range fields, so 32 January gives the
 * moment of 1 February.
 */
#include "platform/clock.hpp"

namespace platform {

std::tm local_tm(std::time_t moment) {
    std::tm out {};
    localtime_s(&out, &moment);
    return out;
}

std::optional<std::time_t> from_local_tm(std::tm fields) {
    fields.tm_isdst = -1;
    std::time_t t = std::mktime(&fields);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

} // namespace platform
