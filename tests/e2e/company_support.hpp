#pragma once
// Support for the company end-to-end tests: a varmo run that the test can watch while it
// waits for its callback and signal, and the browser stand-ins that BROWSER points at.

#include "harness.hpp"

#include <chrono>
#include <fstream>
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

/// varmo running in the background with isolated(opts) (see BackgroundProcess).
class BackgroundVarmo : public BackgroundProcess {
public:
    BackgroundVarmo(const std::vector<std::string>& args, const RunOptions& opts)
        // The test's own signal dispositions must not reach varmo: the tests signal it.
        : BackgroundProcess(varmo_command(args).first, varmo_command(args).second, isolated(opts), true) {}

    /// Waits until varmo catches both SIGINT and SIGTERM (the callback wait has begun), as its
    /// caught-signal mask in /proc shows.
    bool wait_until_waiting(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const unsigned long long wanted = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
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
