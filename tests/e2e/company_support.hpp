#pragma once
// Support for the company end-to-end tests: a varmo run that the test can watch while it
// waits for its callback and signal, and the browser stand-ins that BROWSER points at.

#include "harness.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace e2e {

/// The stand-in that fetches the URL and follows the redirects (and a consent link). For a
/// Windows varmo.exe it is a Windows program, as the connect callback takes requests only from
/// the user's own programs, and a Linux program is nobody's to wine.
inline std::string browser_standin() {
    return WINE ? windows_probe() : std::string(VARMO_TESTDATA_DIR) + "/company/browser-standin";
}
/// The wrapper that runs headless Chromium on the URL.
inline std::string chromium_standin() { return std::string(VARMO_TESTDATA_DIR) + "/company/chromium-headless"; }

/// Fetches url with the stand-in, as the user would after copying it into a browser.
inline RunResult follow_url(const std::string& url, const fs::path& cwd) {
    const RunOptions opts {.cwd = cwd, .env = {{"STANDIN_LOG", std::nullopt}, {"STANDIN_FETCH", std::nullopt}}};
    if (WINE) return run_program(WINE, {browser_standin(), url}, opts);
    return run_program(browser_standin(), {url}, opts);
}

/// varmo running in the background: its output is collected as it comes, so a test can wait
/// for a line, act (signal it, connect to its port), and then collect the result.
class BackgroundVarmo {
public:
    BackgroundVarmo(const std::vector<std::string>& args, RunOptions opts) {
        for (const char* name : {"VARMOPATH", "VARMO_ENV", "VARMO_INSTALL", "BROWSER"})
            if (!opts.env.count(name)) opts.env[name] = std::nullopt;
        int out_pipe[2], err_pipe[2];
        if (::pipe(out_pipe) || ::pipe(err_pipe)) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(out_pipe[1], 1);
            ::dup2(err_pipe[1], 2);
            int null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(null_fd, 0);
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
                ::close(fd);
            // The test's own signal dispositions must not reach varmo.
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            if (::chdir(opts.cwd.c_str()) != 0) ::_exit(127);
            for (const auto& [name, value] : opts.env) {
                if (value)
                    ::setenv(name.c_str(), value->c_str(), 1);
                else
                    ::unsetenv(name.c_str());
            }
            const auto [program, words] = varmo_command(args);
            std::vector<char*> argv {const_cast<char*>(program.c_str())};
            for (const auto& a : words)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { read_all(out, err); });
    }
    ~BackgroundVarmo() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    BackgroundVarmo(const BackgroundVarmo&) = delete;
    BackgroundVarmo& operator=(const BackgroundVarmo&) = delete;

    pid_t pid() const { return pid_; }

    /// Waits until check(out, err) holds, or the output has ended, or the timeout passes.
    bool wait_for(const std::function<bool(const std::string&, const std::string&)>& check,
                  std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return check(out_, err_) || closed_; }) && check(out_, err_);
    }
    /// Waits until the given text has appeared on standard error.
    bool wait_for_stderr(const std::string& text) {
        return wait_for(
            [&](const std::string&, const std::string& err) { return err.find(text) != std::string::npos; });
    }

    /// Waits until varmo catches both SIGINT and SIGTERM (the callback wait has begun), as its
    /// caught-signal mask in /proc shows.
    bool wait_until_waiting(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const unsigned long long wanted = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void signal(int sig) { ::kill(pid_, sig); }

    /// Standard error so far.
    std::string err() {
        std::lock_guard lock(mutex_);
        return err_;
    }

    /// Waits for varmo to end (killed after timeout) and returns what it printed.
    RunResult finish(std::chrono::seconds timeout = std::chrono::seconds(60)) {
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
        if (reader_.joinable()) reader_.join();
        RunResult result;
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        std::lock_guard lock(mutex_);
        result.out = out_;
        result.err = err_;
        return result;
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
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    bool closed_ = false;
};

/// Waits until a file holds the text (the log line of the port, a URL the stand-in recorded).
inline std::optional<std::string> wait_for_file_text(const fs::path& file, const std::string& text,
                                                     std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto content = TempDir::read_file(file);
        if (content && content->find(text) != std::string::npos) return content;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

} // namespace e2e
