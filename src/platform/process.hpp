#pragma once
// Starting other programs, never through a shell: every argument reaches the program as is.

#include <string>
#include <vector>

namespace platform {

/// Runs argv[0] (looked up on PATH) with the other words as its arguments, feeding `input`
/// on its standard input; its stdout and stderr go to the null device so that a program that
/// stays behind (xclip) cannot hold us up. Waits for it to exit. True when it exited with 0.
bool run_with_input(const std::vector<std::string>& argv, const std::string& input);

/// Starts argv[0] (looked up on PATH) detached from us, in a session of its own, with stdin,
/// stdout and stderr on the null device, and does not wait for it; it never stays behind as
/// our zombie. True when the program could be started (its exec succeeded).
bool spawn_detached(const std::vector<std::string>& argv);

/// True when a program of that name is found on PATH (or is an executable path itself).
bool program_exists(const std::string& name);

/// Reads an environment variable into value (which may be empty when the variable is set
/// to nothing). False, with value untouched, when the variable is not set.
bool get_env(const std::string& name, std::string& value);

/// Keeps this process's memory, which holds tokens and the client secret, out of any core
/// file and away from other processes of the same user that would read it (Linux: not
/// dumpable; elsewhere on POSIX: a core size limit of 0). True when it took effect.
bool forbid_memory_dumps();

} // namespace platform
