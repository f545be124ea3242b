#pragma once
// Starting other programs, never through a shell: every argument reaches the program as is.

#include <cstddef>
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

/// Asks that the untouched memory from data to data + size be backed by large pages where
/// the system offers them to a program (Linux: transparent huge pages), so that filling a
/// buffer of tens of megabytes costs a few hundred page faults instead of thousands. A hint:
/// nothing changes where it is not taken.
void prefer_large_pages(void* data, std::size_t size);

/// Makes the memory from data to data + size present and writable now, without changing what
/// it holds, so that a later first write there takes no page fault (Linux 5.14 on). False
/// where the system cannot; a thread may do it ahead of one that fills the memory.
bool make_present(void* data, std::size_t size);

} // namespace platform
