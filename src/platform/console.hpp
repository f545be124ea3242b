#pragma once
// The console's standard streams as terminals: whether they are ones, and unbuffered writes.

#include <string>
#include <string_view>

namespace platform {

/// True when standard error is a terminal (not a file, a pipe or the null device).
bool stderr_is_terminal();
/// Writes the bytes to standard error at once, bypassing the C++ streams' buffers; a failed
/// write is ignored (there is nowhere left to report it).
void write_stderr(std::string_view text);

/// True when standard output is a terminal (a document written there would be unreadable).
bool stdout_is_terminal();
/// Writes bytes to standard output unchanged (no line-end translation), bypassing the C++
/// streams' buffers; false when the write fails (a closed pipe, a full disk).
bool write_stdout_bytes(const std::string& bytes);

} // namespace platform
