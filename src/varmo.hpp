#pragma once
// The program entry: identity and the run sequence of one command.

#include <string>
#include <vector>

namespace varmo {

inline constexpr const char* NAME = "varmo";
inline constexpr const char* COPYRIGHT = "Copyright (c) 2026 the varmo developers";

/// "0.83", with " development" appended when VARMO_ENV is exactly "development".
std::string version();

/// How a run ends: by returning its exit code, or (the program's own main) by ending the
/// process with it once standard output and standard error are flushed, without freeing what
/// the run built.
enum class Ending { return_code, exit_process };

/// Runs one command from the words after the program name; returns the exit code.
int run(const std::vector<std::string>& words, Ending ending = Ending::return_code);

} // namespace varmo
