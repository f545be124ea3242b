#pragma once
// Test support: a program run with its standard output, its standard error or both on a
// pseudo-terminal of their own, as a user's terminal would show them.

#include "process.hpp"

#include <stdlib.h>

namespace test_support {

/// Which standard streams of a run are terminals; the others are pipes.
struct Terminals {
    bool out = false;
    bool err = true;
};

/// Runs program as run_program does, with the streams that terms names on pseudo-terminals.
/// What a terminal shows comes back as the terminal gives it: its line feeds as CR LF.
inline RunResult run_on_terminals(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& opts, Terminals terms) {
    // One reading end per stream (a terminal's master or a pipe's) and the end the child gets,
    // all close-on-exec.
    int reading[2], writing[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 0 ? terms.out : terms.err) {
            reading[i] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (reading[i] < 0 || ::grantpt(reading[i]) || ::unlockpt(reading[i]))
                throw std::runtime_error("no pseudo-terminal");
            writing[i] = ::open(::ptsname(reading[i]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (writing[i] < 0) throw std::runtime_error("cannot open the pseudo-terminal");
        } else {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC)) throw std::runtime_error("pipe failed");
            reading[i] = ends[0];
            writing[i] = ends[1];
        }
    }
    const int input = detail::null_input();
    const pid_t pid = detail::start_child(program, args, opts, {input, writing[0], writing[1]}, true);
    for (int fd : {input, writing[0], writing[1]})
        ::close(fd);
    RunResult result;
    std::string* into[2] = {&result.out, &result.err};
    bool open[2] = {true, true};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
    int wstatus = 0;
    bool ended = false;
    while (open[0] || open[1]) {
        pollfd fds[2] = {{open[0] ? reading[0] : -1, POLLIN, 0}, {open[1] ? reading[1] : -1, POLLIN, 0}};
        if (::poll(fds, 2, 200) > 0) {
            for (int i = 0; i < 2; ++i)
                if (open[i] && fds[i].revents) detail::drain(reading[i], *into[i], open[i]);
            continue;
        }
        // A terminal's master may not report the end once the program is gone: it ends when
        // poll finds nothing more after the program has.
        if (ended) break;
        ended = ::waitpid(pid, &wstatus, WNOHANG) == pid;
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
    }
    for (int fd : reading)
        ::close(fd);
    if (!ended) ::waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

} // namespace test_support
