#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

// glibc's unistd.h declares it only with _GNU_SOURCE, the BSDs' not at all.
extern char** environ; // NOLINT(readability-redundant-declaration)

namespace platform {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The full path of a program as execvp would find it, or "" when there is none.
std::string find_program(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string {};
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty entry on PATH stands for the current directory.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

std::vector<char*> to_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& word : argv)
        out.push_back(const_cast<char*>(word.c_str()));
    out.push_back(nullptr);
    return out;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Writes everything to a pipe whose reader may go away early. SIGPIPE is held back on this
// thread so that a reader that quits makes write fail with EPIPE instead of ending varmo.
void write_to_pipe(int fd, const std::string& data) {
    sigset_t pipe_only, old_mask;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);

    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE && !was_pending) {
                const timespec zero {0, 0};
                while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

// The child starts with an empty signal mask and default handling of the signals varmo
// catches or ignores, whatever our own threads have set up.
void reset_signals(posix_spawnattr_t& attr) {
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

} // namespace

bool run_with_input(const std::vector<std::string>& argv, const std::string& input) {
    if (argv.empty() || argv[0].empty()) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    reset_signals(attr);

    auto args = to_argv(argv);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return false;
    }

    // A program that quits without reading all of its input is judged by its exit status.
    write_to_pipe(fds[1], input);
    close(fds[1]);
    const int status = wait_for(pid);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    // Everything the children need is prepared here: between fork and exec only
    // async-signal-safe calls are allowed, since other threads may hold locks.
    const std::string program = find_program(argv[0]);
    if (program.empty()) return false;
    auto args = to_argv(argv);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return false;
    // The grandchild reports a failed exec on this pipe; a successful exec closes it unseen.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(null_fd);
        return false;
    }
    sigset_t all, old_mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_mask);

    const pid_t middle = fork();
    if (middle == 0) {
        // The middle child starts a new session and leaves at once, so the program is
        // adopted by init and never stays behind as our zombie.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP})
                signal(sig, SIG_DFL);
            sigset_t empty;
            sigemptyset(&empty);
            sigprocmask(SIG_SETMASK, &empty, nullptr);
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            execve(program.c_str(), args.data(), environ);
            const int err = errno;
            [[maybe_unused]] ssize_t n = write(report[1], &err, sizeof err);
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    close(null_fd);
    close(report[1]);
    if (middle < 0) {
        close(report[0]);
        return false;
    }
    const int status = wait_for(middle);
    bool started = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (started) {
        int err = 0;
        ssize_t n;
        do {
            n = read(report[0], &err, sizeof err);
        } while (n < 0 && errno == EINTR);
        started = n == 0;
    }
    close(report[0]);
    return started;
}

bool program_exists(const std::string& name) { return !find_program(name).empty(); }

bool get_env(const std::string& name, std::string& value) {
    const char* text = std::getenv(name.c_str());
    if (!text) return false;
    value = text;
    return true;
}

bool forbid_memory_dumps() {
    const struct rlimit none { 0, 0 };
    bool ok = ::setrlimit(RLIMIT_CORE, &none) == 0;
#ifdef __linux__
    ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
#endif
    return ok;
}

} // namespace platform
