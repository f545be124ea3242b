#pragma once
// Heap accounting for the benchmarks: the binary replaces operator new and delete, so every
// allocation of the C++ code under test is counted (bytes as the allocator hands them out).

#include <cstddef>

namespace bench {

/// Bytes allocated through operator new and not yet freed.
std::size_t heap_in_use();
/// The largest heap_in_use() since the last reset_heap_peak().
std::size_t heap_peak();
/// Starts a new peak from the bytes in use now.
void reset_heap_peak();

/// Bytes as megabytes (2^20), for counters.
inline double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

} // namespace bench
