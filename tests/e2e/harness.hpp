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

// The temporary directory and the process spawner are shared with the other tests.
using test_support::run_program;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TempDir;
namespace detail {
using test_support::detail::drain;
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

/// Runs the varmo binary under test as run_varmo does, with the streams terms names on
/// pseudo-terminals (what they show comes back with CR LF line ends).
inline RunResult run_varmo_on_terminals(const std::vector<std::string>& args, RunOptions opts,
                                        test_support::Terminals terms) {
    for (const char* name : {"VARMOPATH", "VARMO_ENV", "VARMO_INSTALL", "VARMO_TRACE", "BROWSER"})
        if (!opts.env.count(name)) opts.env[name] = std::nullopt;
    const auto [program, words] = varmo_command(args);
    return test_support::run_on_terminals(program, words, opts, terms);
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
