#pragma once
// End-to-end harness: runs the real varmo binary in a fresh directory, as a user would, and
// returns what it printed, its exit status and lets the test look at the files it left.

#include "../support/process.hpp"
#include "../support/temp_dir.hpp"
#include "../support/terminal.hpp"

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

/// The Windows varmo.exe under test, when VARMO_E2E_WINDOWS_EXE names one: the same test binary
/// then runs it under wine (VARMO_E2E_WINE, else the wine on PATH) instead of this build's varmo.
inline const std::string WINDOWS_EXE = [] {
    const char* exe = std::getenv("VARMO_E2E_WINDOWS_EXE");
    return std::string(exe ? exe : "");
}();

/// The wine that runs WINDOWS_EXE, or nullptr when the varmo under test is a native program.
inline const char* const WINE = []() -> const char* {
    if (WINDOWS_EXE.empty()) return nullptr;
    static const std::string wine = [] {
        if (const char* named = std::getenv("VARMO_E2E_WINE"); named && *named) return std::string(named);
        const char* path = std::getenv("PATH");
        std::istringstream dirs(path ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty() && ::access((dir + "/wine").c_str(), X_OK) == 0) return dir + "/wine";
        return std::string("/usr/bin/wine");
    }();
    return wine.c_str();
}();

/// The varmo program under test: the Windows exe or this build's varmo.
inline const char* const VARMO_PROGRAM = WINDOWS_EXE.empty() ? VARMO_BIN : WINDOWS_EXE.c_str();

/// The helper built beside a Windows varmo.exe (tests/e2e/win32/win_probe.cpp): a browser
/// stand-in that is a Windows program, and what Windows reports about a file.
inline std::string windows_probe() { return (fs::path(WINDOWS_EXE).parent_path() / "varmo_win_probe.exe").string(); }

/// The program and the words that start varmo with args: under wine, varmo.exe is wine's
/// first argument.
inline std::pair<std::string, std::vector<std::string>> varmo_command(const std::vector<std::string>& args) {
    if (!WINE) return {VARMO_PROGRAM, args};
    std::vector<std::string> words {VARMO_PROGRAM};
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

/// A path as varmo shows it: a Windows varmo.exe separates with "\\" and, under wine, sees the
/// Unix root as drive Z:.
inline std::string shown_path(const fs::path& path) {
    if (!WINE) return path.string();
    std::string out = (path.is_absolute() ? "Z:" : "") + path.string();
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The temporary directory and the process spawner are shared with the other tests.
using test_support::BackgroundProcess;
using test_support::run_program;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TempDir;
namespace detail {
using test_support::detail::drain;
}

/// The per-user configuration base of every run unless a test names its own: a folder that
/// does not exist, so that a real ~/.config/varmo on the machine cannot be found.
inline const std::string NO_CONFIG_HOME = "/nonexistent/varmo-e2e-config-home";

/// opts for a varmo run: VARMOPATH, VARMO_ENV, VARMO_INSTALL, VARMO_TRACE and BROWSER are
/// unset and XDG_CONFIG_HOME is NO_CONFIG_HOME unless opts say otherwise, so the test's own
/// environment cannot leak into the run.
inline RunOptions isolated(RunOptions opts) {
    for (const char* name : {"VARMOPATH", "VARMO_ENV", "VARMO_INSTALL", "VARMO_TRACE", "BROWSER"})
        if (!opts.env.count(name)) opts.env[name] = std::nullopt;
    if (!opts.env.count("XDG_CONFIG_HOME")) opts.env["XDG_CONFIG_HOME"] = NO_CONFIG_HOME;
    return opts;
}

/// Runs the varmo binary under test with isolated(opts) and returns its output exactly as
/// written (CRLF line ends from a Windows varmo.exe).
inline RunResult run_varmo_bytes(const std::vector<std::string>& args, RunOptions opts) {
    opts = isolated(std::move(opts));
    const auto [program, words] = varmo_command(args);
    return run_program(program, words, opts);
}

/// As run_varmo_bytes, with the line ends folded to LF for the expectations both platforms share.
inline RunResult run_varmo(const std::vector<std::string>& args, RunOptions opts) {
    RunResult result = run_varmo_bytes(args, std::move(opts));
    if (WINE) {
        result.out = lf_lines(result.out);
        result.err = lf_lines(result.err);
    }
    return result;
}

/// Runs the varmo binary under test as run_varmo does, with the streams terms names on
/// pseudo-terminals (what they show comes back with CR LF line ends).
inline RunResult run_varmo_on_terminals(const std::vector<std::string>& args, RunOptions opts,
                                        test_support::Terminals terms) {
    const auto [program, words] = varmo_command(args);
    return test_support::run_on_terminals(program, words, isolated(std::move(opts)), terms);
}

/// A text file varmo wrote (its log), with its line ends folded as run_varmo folds the output.
inline std::string read_text(const TempDir& dir, const std::string& name) {
    const std::string text = dir.read(name).value_or("");
    return WINE ? lf_lines(text) : text;
}

/// The permission bits of a file varmo keeps private (the company file): 0600 from this build's
/// varmo. wine keeps the DACL varmo.exe gives a file as its mode bits and lets the group have
/// what the user has, so there it is the others' bits that must be 0 (the DACL itself is read
/// back through the Windows API in windows_test.cpp).
inline unsigned private_mode(const fs::path& file) {
    const unsigned mode = TempDir::mode(file);
    return WINE && mode != 0 && (mode & 007) == 0 ? 0600u : mode;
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
