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
    // One reading end per stream (a terminal's master or a pipe's) and the end the child gets.
    int reading[2], writing[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 0 ? terms.out : terms.err) {
            reading[i] = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (reading[i] < 0 || ::grantpt(reading[i]) || ::unlockpt(reading[i]))
                throw std::runtime_error("no pseudo-terminal");
            writing[i] = ::open(::ptsname(reading[i]), O_RDWR | O_NOCTTY);
            if (writing[i] < 0) throw std::runtime_error("cannot open the pseudo-terminal");
        } else {
            int ends[2];
            if (::pipe(ends)) throw std::runtime_error("pipe failed");
            reading[i] = ends[0];
            writing[i] = ends[1];
        }
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setsid();
        ::dup2(writing[0], 1);
        ::dup2(writing[1], 2);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        for (int fd : {null_fd, reading[0], reading[1], writing[0], writing[1]})
            ::close(fd);
        if (::chdir(opts.cwd.c_str()) != 0) ::_exit(127);
        for (const auto& [name, value] : opts.env) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::vector<char*> argv {const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    for (int fd : writing)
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
