#pragma once
// Test support shared by the end-to-end and sandbox tests: the one process spawner. A program
// runs with captured standard output and error, either to its end (run_program) or in the
// background while the test acts on it (BackgroundProcess). POSIX only: the unit tests built
// for Windows do not include it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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
    fs::path cwd = {};                                          // working directory; the test's own when empty
    std::map<std::string, std::optional<std::string>> env = {}; // set (value) or unset (nullopt)
    std::optional<std::string> input = {};                      // standard input; /dev/null otherwise
    int timeout_seconds = 60;                                   // run_program kills it after this (status 128+9)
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

/// The test's own environment with opts.env applied, as NAME=value entries.
inline std::vector<std::string> child_environment(const RunOptions& opts) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!opts.env.count(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& [name, value] : opts.env)
        if (value) entries.push_back(name + "=" + *value);
    return entries;
}

inline std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& word : words)
        out.push_back(word.data());
    out.push_back(nullptr);
    return out;
}

inline int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

/// /dev/null opened for reading, close-on-exec.
inline int null_input() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

/// Forks and runs program with args: standard input, output and error on streams (the caller's
/// descriptors, made close-on-exec so that only the child's copies stay open), the environment
/// and working directory of opts, a session of its own when new_session, SIGINT and SIGTERM
/// at their defaults when default_signals (the test's own dispositions otherwise, which wine's
/// processes need to keep under a test runner). Everything the child
/// needs is made before fork: the child of a threaded test may only make async-signal-safe
/// calls. Returns the child's id; throws std::runtime_error when fork fails.
inline pid_t start_child(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts,
                         const int (&streams)[3], bool new_session = false, bool default_signals = false) {
    std::vector<std::string> words {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> environment = child_environment(opts);
    std::vector<char*> argv = pointers(words), envp = pointers(environment);
    const std::string cwd = opts.cwd.string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (new_session) ::setsid();
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(streams[fd], fd);
        if (default_signals) {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace detail

/// A program running in the background with its output collected as it comes, so that a test
/// can wait for a line, act (signal it, connect to its port) and then collect the result. The
/// program is killed when the object goes away before finish() or stop().
class BackgroundProcess {
public:
    /// Starts program with args (environment: the test's own plus opts.env; standard input:
    /// opts.input, or /dev/null; SIGINT and SIGTERM at their defaults when default_signals).
    /// Throws std::runtime_error when no process can be made.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts,
                      bool default_signals = false) {
        // Close-on-exec, so that no other child keeps a pipe of this one open.
        int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
        if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || (opts.input && ::pipe2(in_pipe, O_CLOEXEC)))
            throw std::runtime_error("pipe failed");
        const int input = opts.input ? in_pipe[0] : detail::null_input();
        pid_ = detail::start_child(program, args, opts, {input, out_pipe[1], err_pipe[1]}, false, default_signals);
        for (int fd : {input, out_pipe[1], err_pipe[1]})
            ::close(fd);
        reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { read_all(out, err); });
        if (opts.input) {
            ssize_t ignored = ::write(in_pipe[1], opts.input->data(), opts.input->size());
            (void)ignored;
            ::close(in_pipe[1]);
        }
    }
    ~BackgroundProcess() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) { ::kill(pid_, sig); }

    /// Waits until check(out, err) holds, or the output has ended, or the timeout passes.
    bool wait_for(const std::function<bool(const std::string&, const std::string&)>& check,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return check(out_, err_) || closed_; }) && check(out_, err_);
    }
    /// Waits until the given text has appeared on standard error.
    bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return wait_for([&](const std::string&, const std::string& err) { return err.find(text) != std::string::npos; },
                        timeout);
    }
    /// Waits until the given text has appeared on standard output.
    bool wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return wait_for([&](const std::string& out, const std::string&) { return out.find(text) != std::string::npos; },
                        timeout);
    }

    /// Standard output so far.
    std::string out() {
        std::lock_guard lock(mutex_);
        return out_;
    }
    /// Standard error so far.
    std::string err() {
        std::lock_guard lock(mutex_);
        return err_;
    }

    /// Waits for the program to end (killed after timeout) and for its output to close, and
    /// returns what it printed. Later calls return the same.
    RunResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        if (!reaped_) {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            int wstatus = 0;
            while (::waitpid(pid_, &wstatus, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &wstatus, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            reaped_ = true;
            status_ = detail::exit_status(wstatus);
        }
        if (reader_.joinable()) reader_.join();
        std::lock_guard lock(mutex_);
        return {status_, out_, err_};
    }
    /// Asks the program to end (SIGTERM) and finishes it, killing it after grace.
    RunResult stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        if (!reaped_) signal(SIGTERM);
        return finish(grace);
    }

private:
    void read_all(int out_fd, int err_fd) {
        bool out_open = true, err_open = true;
        while (out_open || err_open) {
            pollfd fds[2] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
            if (::poll(fds, 2, 200) <= 0) continue;
            std::lock_guard lock(mutex_);
            if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) detail::drain(out_fd, out_, out_open);
            if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) detail::drain(err_fd, err_, err_open);
            changed_.notify_all();
        }
        ::close(out_fd);
        ::close(err_fd);
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    bool closed_ = false;
};

/// Runs program with args to its end; environment is the test's own plus opts.env.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
    BackgroundProcess process(program, args, opts);
    return process.finish(std::chrono::seconds(opts.timeout_seconds));
}

} // namespace test_support
