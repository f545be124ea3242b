// Hostile input, given to varmo as a user's files and words or as the services' answers: each
// must end with a clear message and the status of the file's, the argument's or the service's
// usual failure, never with a crash, a hang or an abort. The inputs are in tests/data/hostile.

#ifdef VARMO_SANDBOX_BIN

#include "sandbox_test.hpp"

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <functional>

namespace {

using e2e::RunResult;
using e2e::SandboxProcess;
using e2e::status_of;
using e2e::TempDir;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string hostile(const std::string& name) {
    auto text = TempDir::read_file(std::string(VARMO_TESTDATA_DIR) + "/hostile/" + name);
    if (!text) throw std::runtime_error("missing test input " + name);
    return *text;
}

std::string nested_lists(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class Hostile : public e2e::SandboxTest {
protected:
    RunResult varmo(const std::vector<std::string>& args, int timeout_seconds = 60) {
        return varmo_with(args, {.timeout_seconds = timeout_seconds});
    }
    std::string company_file() const { return SandboxProcess::realm() + ".json"; }
};

// A core file of a crash would hold the tokens: none of these may crash, and each ends the
// way a broken answer of the service ends.
TEST_F(Hostile, DeeplyNestedAnswersEndWithAServiceFailure) {
    struct Case {
        std::string body;
        std::vector<std::string> args;
    } cases[] = {
        {hostile("F1-deep-get.json"), {"get", "invoice", "1"}},
        {hostile("F1-deep-query.json"), {"select", "invoice"}},
        {hostile("F1-deep-report.json"), {"report", "pl"}},
        {hostile("F1-deep-report.json"), {"--format", "json", "report", "pl"}},
        {hostile("F1-min-asan.json"), {"report", "pl"}},
        {nested_lists(100000), {"get", "customer", "1"}},
    };
    for (const Case& c : cases) {
        sandbox->fail_next("/v3/", 200, c.body);
        RunResult r = varmo(c.args);
        EXPECT_EQ(r.status, status_of(303)) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find("QuickBooks"), std::string::npos) << r.err;
        sandbox->clear_failures();
    }
}

// Numbers beyond a double and nesting beyond the limit in the files varmo reads: the file's
// own message and status.
TEST_F(Hostile, HostileConfigurationFilesEndWithTheFilesMessage) {
    struct Case {
        std::string file, content;
        int status;
        std::string text;
    } cases[] = {
        {"varmo.json", hostile("F2-global-1e400.json"), 102, "number overflow parsing '1e400'"},
        {company_file(), hostile("F2-company-1e999.json"), 102, "number overflow parsing '1e999'"},
        {"install.json", hostile("F2-install-1e400.json"), 102, "is not valid JSON: number overflow parsing '1e400'"},
        {"varmo.json", nested_lists(100000), 102, "nesting deeper than 512 levels"},
        {company_file(), nested_lists(100000), 102, "nesting deeper than 512 levels"},
        {"install.json", nested_lists(100000), 102, "nesting deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        const std::string before = *dir.read(c.file);
        dir.write(c.file, c.content);
        RunResult r = varmo({"get", "customer", "1"});
        EXPECT_EQ(r.status, status_of(c.status)) << c.file << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.file << ": " << r.err;
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        dir.write(c.file, before);
    }
}

// A FIFO would hold varmo forever, a device would fill its memory: only a regular file of at
// most 1 MiB is read as a configuration file.
TEST_F(Hostile, ConfigurationFilesMustBeSmallRegularFiles) {
    struct Case {
        std::string file, kind, text;
    } cases[] = {
        {"varmo.json", "fifo", "Could not read file ./varmo.json: it is not a regular file"},
        {company_file(), "zero", "Could not read file ./" + company_file() + ": it is not a regular file"},
        {"install.json", "fifo", "/install.json cannot be read: it is not a regular file"},
        {"varmo.json", "large", "Could not read file ./varmo.json: it is larger than 1 MiB"},
        {"install.json", "large", "/install.json cannot be read: it is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        const std::string before = *dir.read(c.file);
        fs::remove(dir / c.file);
        if (c.kind == "fifo") {
            ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0600), 0);
        } else if (c.kind == "zero") {
            fs::create_symlink("/dev/zero", dir / c.file);
        } else {
            dir.write(c.file, before + std::string((1 << 20) + 1 - before.size(), ' '));
        }
        RunResult r = varmo({"get", "customer", "1"}, 20);
        EXPECT_EQ(r.status, status_of(102)) << c.file << " " << c.kind << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        fs::remove(dir / c.file);
        dir.write(c.file, before);
    }
}

// Runs at the same time share the log: each line (one of 3 KB here) is written whole, its line
// end included, never torn by another run's.
TEST_F(Hostile, ParallelRunsNeverTearALogLine) {
    const std::string id(3000, '7');
    std::vector<pid_t> runs;
    for (int i = 0; i < 24; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RunResult r = varmo({"get", "customer", id});
            ::_exit(r.status == status_of(201) || r.status == status_of(303) ? 0 : 1);
        }
        runs.push_back(pid);
    }
    for (pid_t pid : runs)
        ::waitpid(pid, nullptr, 0);
    int arguments = 0;
    for (const std::string& line : e2e::lines(dir.read("varmo.log").value_or(""))) {
        ASSERT_GE(line.size(), 15u) << line;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0])) && line[2] == '/' && line[8] == ':')
            << line.substr(0, 60);
        if (line.find("Arguments: ") != std::string::npos) {
            ++arguments;
            EXPECT_NE(line.find(id), std::string::npos) << line.substr(0, 60);
        }
    }
    EXPECT_EQ(arguments, 24);
}

// The company file holds the tokens and the installation settings the client secret: when
// other users may read or write either, the run warns once, naming the file and the command
// that closes it, and goes on.
TEST_F(Hostile, SecretFilesOpenToOtherUsersDrawOneWarning) {
    const std::string install = (dir / "install.json").string();
    const struct File {
        std::string path, holds;
    } files[] = {{"./" + company_file(), "the company's tokens"}, {install, "the client secret"}};
    for (const File& file : files) {
        for (const unsigned mode : {0600u, 0644u, 0640u, 0660u, 0606u}) {
            fs::permissions(dir / file.path, static_cast<fs::perms>(mode));
            RunResult r = varmo({"get", "customer", "1"});
            EXPECT_EQ(r.status, 0) << file.path << " " << std::oct << mode << ": " << r.err;
            EXPECT_NE(r.out, "");
            EXPECT_EQ(r.err, mode == 0600u
                                 ? ""
                                 : "Warning: " + file.path + " can be read or written by other users, and it holds " +
                                       file.holds + "; make it owner-only with: chmod 600 " + file.path + "\n")
                << std::oct << mode;
            fs::permissions(dir / file.path, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

// What a terminal shows of text written to a pipe: each control character but tab and line
// feed (and the CR of a CR LF) made visible, and the line feeds as the terminal's CR LF.
std::string as_terminal_shows(const std::string& piped) {
    std::string out;
    for (std::size_t i = 0; i < piped.size(); ++i) {
        const auto c = static_cast<unsigned char>(piped[i]);
        if (c == '\n') {
            out += "\r\n";
        } else if (c < 0x20 && c != '\t' && !(c == '\r' && i + 1 < piped.size() && piped[i + 1] == '\n')) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += piped[i];
        }
    }
    return out;
}

// Texts of the service can hold escape sequences that retitle, clear or rewrite a terminal:
// on one they are shown escaped, on both streams; into a pipe every byte stays as it came.
TEST_F(Hostile, ControlCharactersReachATerminalEscapedAndAPipeUnchanged) {
    if (e2e::WINE) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    const std::string customer =
        R"({"Customer": {"Id": "1", "FullyQualifiedName": "Co\u001b]0;pwned\u0007\u001b[2J\rPaid", "Balance": 5}})";
    struct Case {
        std::vector<std::string> args;
        std::function<void()> answer;
        std::string raw; // in the piped output
    } cases[] = {
        {{"get", "customer", "1"},
         [&] { sandbox->fail_next("/v3/", 200, customer); },
         "Co\x1b]0;pwned\x07\x1b[2J\rPaid"},
        {{"--format", "rfc4180", "get", "customer", "1"},
         [&] { sandbox->fail_next("/v3/", 200, customer); },
         "\x1b[2J\rPaid"},
        {{"get", "customer", "1"},
         [&] { sandbox->fail_next_fault("/v3/", "6000", "Bad \x1b[8mhidden", "Detail \x1b]0;x\x07"); },
         "Bad \x1b[8mhidden"},
    };
    for (const Case& c : cases) {
        c.answer();
        const RunResult piped = varmo(c.args);
        c.answer();
        const RunResult shown = e2e::run_varmo_on_terminals(
            c.args, {.cwd = dir.path(), .env = {{"VARMO_INSTALL", install_file().string()}}},
            {.out = true, .err = true});
        EXPECT_EQ(shown.status, piped.status) << c.args[0];
        EXPECT_NE((piped.out + piped.err).find(c.raw), std::string::npos) << piped.out << piped.err;
        EXPECT_EQ(shown.out, as_terminal_shows(piped.out)) << piped.out;
        // A terminal also shows what the service said after the fixed lines, escaped the same way.
        EXPECT_EQ(shown.err.rfind(as_terminal_shows(piped.err), 0), 0u) << piped.err << shown.err;
        EXPECT_EQ((shown.out + shown.err).find('\x1b'), std::string::npos) << shown.out << shown.err;
    }
}

TEST_F(Hostile, HostileArgumentsAreSyntaxErrors) {
    for (const std::string& argument :
         {std::string(R"({"DisplayName": "x", "Balance": 1e400})"), "{\"DisplayName\": " + nested_lists(60000) + "}"}) {
        RunResult r = varmo({"new", "customer", argument});
        EXPECT_EQ(r.status, status_of(103)) << r.err;
        EXPECT_EQ(r.err.rfind("Aborting because:", 0), 0u) << r.err;
    }
    // A flag given a number beyond a long long: the parser's usage error.
    for (std::vector<std::string> args : {std::vector<std::string> {"--cl=99999999999999999999", "report", "pl"},
                                          {"--verbose=99999999999999999999", "report", "pl"},
                                          {"report", "pl", "--debug=-99999999999999999999"}}) {
        RunResult r = varmo(args);
        EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("error: Could not convert: --"), std::string::npos) << r.err;
    }
}

} // namespace

#endif
