#include "platform/signals.hpp"

#include "platform/wide_win32.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

namespace platform {

namespace {

std::atomic<bool> interrupt_flag {false};
std::atomic<bool> terminate_flag {false};
std::atomic<bool> interrupt_caught {false};
std::atomic<bool> terminate_caught {false};
std::atomic<bool> handler_installed {false};
// Set when a caught event is recorded, so that a sleeper wakes at once.
HANDLE wake_event = nullptr;
std::once_flag wake_once;

std::atomic<bool>& flag_of(Signal signal) { return signal == Signal::interrupt ? interrupt_flag : terminate_flag; }
std::atomic<bool>& caught_of(Signal signal) {
    return signal == Signal::interrupt ? interrupt_caught : terminate_caught;
}

// The file remove_on_signal names. It is open with FILE_SHARE_DELETE, so deleting it only
// marks it: it goes when the process, ending, closes it.
std::mutex doomed_mutex;
std::wstring doomed_path;

void remove_doomed() {
    std::lock_guard<std::mutex> lock(doomed_mutex);
    if (!doomed_path.empty()) DeleteFileW(doomed_path.c_str());
}

// Runs on a thread of its own that Windows starts for the event. Ctrl-C and Ctrl-Break are
// the interactive interrupt; closing the console, logging off and shutting down ask the
// program to end. An event whose signal is not caught goes on to the default handling,
// which ends the process.
BOOL WINAPI record_event(DWORD event) {
    const Signal signal = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? Signal::interrupt : Signal::terminate;
    if (!caught_of(signal).load()) {
        remove_doomed();
        return FALSE;
    }
    flag_of(signal).store(true);
    if (wake_event) SetEvent(wake_event);
    // Windows ends the process as soon as a close, log-off or shut-down handler returns:
    // give the main thread a moment to finish cleanly.
    if (signal == Signal::terminate) Sleep(3000);
    return TRUE;
}

} // namespace

bool catch_signal(Signal signal) {
    std::call_once(wake_once, [] { wake_event = CreateEventW(nullptr, TRUE, FALSE, nullptr); });
    flag_of(signal).store(false);
    if (!handler_installed.load()) {
        if (!SetConsoleCtrlHandler(record_event, TRUE)) return false;
        handler_installed.store(true);
    }
    caught_of(signal).store(true);
    return true;
}

void remove_on_signal(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(doomed_mutex);
        doomed_path = win32::widen(path);
    }
    if (!path.empty() && !handler_installed.load() && SetConsoleCtrlHandler(record_event, TRUE))
        handler_installed.store(true);
}

void release_signal(Signal signal) { caught_of(signal).store(false); }

bool signal_received(Signal signal) { return flag_of(signal).load(); }

void clear_signal(Signal signal) { flag_of(signal).store(false); }

bool sleep_unless_signalled(int milliseconds) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        if (interrupt_flag.load() || terminate_flag.load()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        const DWORD left = static_cast<DWORD>(deadline - now);
        if (!wake_event) {
            Sleep(left);
            continue;
        }
        if (WaitForSingleObject(wake_event, left) == WAIT_OBJECT_0) ResetEvent(wake_event);
    }
}

} // namespace platform
