#pragma once
// Test support shared by the unit, end-to-end and sandbox tests: the one process spawner (fork,
// exec, captured standard output and error, a time-out).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

/// What one run left behind.
struct RunResult {
    int status = -1;      // exit status (0-255), or 128+signal when killed
    std::string out, err; // standard output and standard error
};

/// How to run one command.
struct RunOptions {
    fs::path cwd = {};                                          // working directory (required)
    std::map<std::string, std::optional<std::string>> env = {}; // set (value) or unset (nullopt)
    std::optional<std::string> input = {};                      // standard input; /dev/null otherwise
    int timeout_seconds = 60;                                   // killed after this (status 128+9)
};

namespace detail {

inline void drain(int fd, std::string& into, bool& open) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

} // namespace detail

/// Runs program with args; environment is the test's own plus opts.env.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe(out_pipe) || ::pipe(err_pipe) || ::pipe(in_pipe)) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        if (opts.input)
            ::dup2(in_pipe[0], 0);
        else {
            int null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(null_fd, 0);
        }
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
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
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    if (opts.input) {
        ssize_t ignored = ::write(in_pipe[1], opts.input->data(), opts.input->size());
        (void)ignored;
    }
    ::close(in_pipe[1]);

    RunResult result;
    bool out_open = true, err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
    bool killed = false;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, 200);
        if (ready > 0) {
            if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) detail::drain(out_pipe[0], result.out, out_open);
            if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) detail::drain(err_pipe[0], result.err, err_open);
        }
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

} // namespace test_support
