#include "platform/signals.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "signal flags must be lock-free");
static_assert(std::atomic<int>::is_always_lock_free, "the wake-up descriptor must be lock-free");

std::atomic<bool> interrupt_flag {false};
std::atomic<bool> terminate_flag {false};

// Self-pipe: the handler writes one byte so that a sleeper in poll wakes at once, even when
// the signal went to another thread. Both ends are non-blocking; a full pipe already wakes.
std::atomic<int> wake_read {-1};
std::atomic<int> wake_write {-1};
std::once_flag wake_once;

// The handling each signal had before catch_signal, for release_signal to give back. Only
// touched by the thread that catches and releases.
struct sigaction previous_interrupt {};
struct sigaction previous_terminate {};
bool saved_interrupt = false;
bool saved_terminate = false;

void make_wake_pipe() {
    int fds[2];
    if (pipe(fds) != 0) return;
    for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wake_read = fds[0];
    wake_write = fds[1];
}

std::atomic<bool>& flag_of(Signal signal) { return signal == Signal::interrupt ? interrupt_flag : terminate_flag; }

int number_of(Signal signal) { return signal == Signal::interrupt ? SIGINT : SIGTERM; }

extern "C" void record_signal(int number) {
    const int saved = errno;
    (number == SIGINT ? interrupt_flag : terminate_flag).store(true);
    const int fd = wake_write.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
    }
    errno = saved;
}

void drain_wake_pipe() {
    const int fd = wake_read.load();
    char buffer[64];
    while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
    }
}

// The file remove_on_signal names, kept where a signal handler may read it without a lock.
char doomed_path[4096];
std::atomic<bool> doomed_set {false};
bool doomed_handlers = false;

extern "C" void remove_and_end(int number) {
    if (doomed_set.load()) ::unlink(doomed_path);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

void take_if_default(int number) {
    struct sigaction before {};
    if (sigaction(number, nullptr, &before) != 0 || before.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(number, &action, nullptr);
}

} // namespace

void remove_on_signal(const std::string& path) {
    doomed_set.store(false);
    if (path.empty() || path.size() >= sizeof doomed_path) return;
    std::memcpy(doomed_path, path.c_str(), path.size() + 1);
    if (!doomed_handlers) {
        take_if_default(SIGINT);
        take_if_default(SIGTERM);
        doomed_handlers = true;
    }
    doomed_set.store(true);
}

bool catch_signal(Signal signal) {
    std::call_once(wake_once, make_wake_pipe);
    flag_of(signal).store(false);
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const bool interrupt = signal == Signal::interrupt;
    bool& saved = interrupt ? saved_interrupt : saved_terminate;
    struct sigaction before {};
    if (sigaction(number_of(signal), &action, &before) != 0) return false;
    // Catching twice must not save our own handler as the one to give back.
    if (!saved) {
        (interrupt ? previous_interrupt : previous_terminate) = before;
        saved = true;
    }
    return true;
}

void release_signal(Signal signal) {
    const bool interrupt = signal == Signal::interrupt;
    bool& saved = interrupt ? saved_interrupt : saved_terminate;
    if (!saved) return;
    sigaction(number_of(signal), interrupt ? &previous_interrupt : &previous_terminate, nullptr);
    saved = false;
}

bool signal_received(Signal signal) { return flag_of(signal).load(); }

void clear_signal(Signal signal) { flag_of(signal).store(false); }

bool sleep_unless_signalled(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (interrupt_flag.load() || terminate_flag.load()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int fd = wake_read.load();
        if (fd < 0) {
            // No signal was ever caught, so none can cut the pause short.
            std::this_thread::sleep_for(std::chrono::milliseconds(left));
            continue;
        }
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0) drain_wake_pipe();
    }
}

} // namespace platform
