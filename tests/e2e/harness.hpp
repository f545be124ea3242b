#pragma once
// End-to-end harness: runs the real varmo binary in a fresh directory, as a user would, and
// returns what it printed, its exit status and lets the test look at the files it left.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

/// The wine that runs a Windows varmo.exe under test (a build with VARMO_E2E_WINDOWS_EXE), or
/// nullptr when VARMO_BIN is a native program.
#ifdef VARMO_E2E_WINE
inline constexpr const char* WINE = VARMO_E2E_WINE;
#else
inline constexpr const char* WINE = nullptr;
#endif

/// The program and the words that start varmo with args: under wine, varmo.exe is wine's
/// first argument.
inline std::pair<std::string, std::vector<std::string>> varmo_command(const std::vector<std::string>& args) {
    if (!WINE) return {VARMO_BIN, args};
    std::vector<std::string> words {VARMO_BIN};
    words.insert(words.end(), args.begin(), args.end());
    return {WINE, words};
}

/// Windows text output ends its lines with CRLF; the shared expectations are written with LF.
inline std::string lf_lines(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

/// What one run left behind.
struct RunResult {
    int status = -1;      // exit status (0-255), or 128+signal when killed
    std::string out, err; // standard output and standard error
};

/// A fresh directory under the system's temporary directory, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "varmo-e2e-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

    /// Writes a file (creating parent directories) and returns its path.
    fs::path write(const std::string& name, const std::string& content) const {
        fs::path file = path_ / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    /// The whole content of a file, or nullopt when it does not exist.
    std::optional<std::string> read(const std::string& name) const { return read_file(path_ / name); }

    static std::optional<std::string> read_file(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    /// The permission bits of a file (e.g. 0600).
    static unsigned mode(const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

private:
    fs::path path_;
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

/// Runs the varmo binary under test. VARMOPATH and VARMO_ENV are unset unless opts say
/// otherwise, so the test's own environment cannot leak into the run.
inline RunResult run_varmo(const std::vector<std::string>& args, RunOptions opts) {
    for (const char* name : {"VARMOPATH", "VARMO_ENV", "VARMO_INSTALL", "BROWSER"})
        if (!opts.env.count(name)) opts.env[name] = std::nullopt;
    if (!WINE) return run_program(VARMO_BIN, args, opts);
    const auto [program, words] = varmo_command(args);
    RunResult result = run_program(program, words, opts);
    result.out = lf_lines(result.out);
    result.err = lf_lines(result.err);
    return result;
}

/// The exit status a POSIX parent sees for one of varmo's codes (codes above 255 wrap).
constexpr int status_of(int code) { return code % 256; }

/// Splits text into lines (without their line ends).
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

/// A global configuration file's text in the layout varmo writes.
inline std::string global_config_text(const std::string& company = "default", const std::string& fields = "essential",
                                      const std::string& format = "tsv", const std::string& logfile = "varmo.log",
                                      const std::string& loglevel = "info") {
    return "{\n  \"company\": \"" + company + "\",\n  \"fields\": \"" + fields + "\",\n  \"format\": \"" + format +
           "\",\n  \"logfile\": \"" + logfile + "\",\n  \"loglevel\": \"" + loglevel + "\"\n}";
}

} // namespace e2e
