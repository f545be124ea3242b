#pragma once
// Test support: a program run with its standard output, its standard error or both on a
// pseudo-terminal of their own, as a user's terminal would show them.

#include "process.hpp"

#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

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

/// What a terminal showed during a run at it, and whether it echoed typing afterwards.
struct TerminalRun {
    RunResult shown; // out: everything the terminal showed; err stays empty
    bool echo_after = false;
};

/// Runs program as a user at a terminal would: standard input, output and error on one
/// pseudo-terminal that is the program's controlling terminal (so Ctrl-C typed there is a
/// SIGINT). Once the terminal has shown prompt, typed is typed at it.
inline TerminalRun run_at_terminal(const std::string& program, const std::vector<std::string>& args,
                                   const RunOptions& opts, const std::string& prompt, const std::string& typed) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) || ::unlockpt(master)) throw std::runtime_error("no pseudo-terminal");
    const std::string slave = ::ptsname(master);
    std::vector<std::string> words {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> environment = detail::child_environment(opts);
    std::vector<char*> argv = detail::pointers(words), envp = detail::pointers(environment);
    const std::string cwd = opts.cwd.string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setsid();
        const int fd = ::open(slave.c_str(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(126);
        for (int i = 0; i < 3; ++i)
            ::dup2(fd, i);
        ::signal(SIGINT, SIG_DFL);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    TerminalRun run;
    bool open = true, typed_yet = false, ended = false;
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
    while (open) {
        pollfd fds[1] = {{master, POLLIN, 0}};
        if (::poll(fds, 1, 200) > 0) {
            detail::drain(master, run.shown.out, open);
            if (!typed_yet && run.shown.out.find(prompt) != std::string::npos) {
                typed_yet = true;
                if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
                    throw std::runtime_error("cannot type at the terminal");
            }
            continue;
        }
        if (ended) break;
        ended = ::waitpid(pid, &wstatus, WNOHANG) == pid;
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
    }
    termios after {};
    run.echo_after = ::tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
    ::close(master);
    if (!ended) ::waitpid(pid, &wstatus, 0);
    run.shown.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

} // namespace test_support
