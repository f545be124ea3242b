#pragma once
// The console's standard error as a terminal: whether it is one, and unbuffered writes to it.

#include <string_view>

namespace platform {

/// True when standard error is a terminal (not a file, a pipe or the null device).
bool stderr_is_terminal();
/// Writes the bytes to standard error at once, bypassing the C++ streams' buffers; a failed
/// write is ignored (there is nowhere left to report it).
void write_stderr(std::string_view text);

} // namespace platform
