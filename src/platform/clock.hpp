#pragma once
// Local wall-clock time.

#include <chrono>
#include <ctime>
#include <optional>

namespace platform {

/// The broken-down local time of a moment.
std::tm local_tm(std::time_t moment);

/// The moment of a broken-down local time (tm_isdst decided by the system); nullopt when the
/// fields name no representable moment.
std::optional<std::time_t> from_local_tm(std::tm fields);

} // namespace platform
