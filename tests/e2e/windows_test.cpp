// What is Windows' own when varmo.exe runs (here under wine, against varmo-sandbox on Linux):
// its text ends lines with CRLF while PDF bytes pass untouched, a word with é reaches the
// service as é through the UTF-16 command line, the company file's DACL as Windows reports it
// grants no one else, and a browser named by BROWSER is started without the shell. The cases
// run only when the varmo under test is a Windows varmo.exe (VARMO_E2E_WINDOWS_EXE).

#ifdef VARMO_SANDBOX_BIN

#include "company_support.hpp"
#include "sandbox_fixture.hpp"

#include <regex>
#include <set>

namespace {

using namespace e2e;
using Json = nlohmann::ordered_json;

const std::string REALM = SandboxProcess::realm();

/// The text with each LF preceded by CR, as a Windows program writes its text lines.
std::string crlf_lines(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

/// What Windows reports about a file, through the probe:
/// the current user's SID, the DACL as SDDL, and the SIDs it allows.
struct Dacl {
    std::string user;
    std::set<std::string> allowed;
    std::string sddl;
};

Dacl dacl_of(const fs::path& dir, const std::string& name) {
    const std::string probe = windows_probe();
    const RunResult r = run_program(WINE, {probe, "dacl", name}, {.cwd = dir});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(lf_lines(r.out));
    Dacl dacl;
    if (out.size() != 2) {
        ADD_FAILURE() << "varmo_win_probe printed: " << r.out;
        return dacl;
    }
    dacl.user = out[0];
    dacl.sddl = out[1];
    static const std::regex ace(R"(\(A;[^;]*;[^;]*;[^;]*;[^;]*;([^)]*)\))");
    for (auto it = std::sregex_iterator(dacl.sddl.begin(), dacl.sddl.end(), ace); it != std::sregex_iterator(); ++it)
        dacl.allowed.insert((*it)[1]);
    return dacl;
}

class WindowsExe : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (WINE) sandbox = new SandboxProcess();
    }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }
    void SetUp() override {
        if (!WINE) GTEST_SKIP() << "for a Windows varmo.exe (VARMO_E2E_WINDOWS_EXE)";
        sandbox->reset();
        for (const TempDir* d : {&dir, &native_dir}) {
            sandbox->write_config(d->path().string());
            sandbox->write_install((d->path() / "install.json").string());
        }
        sandbox->clear_log();
    }
    static RunOptions options(const TempDir& d) {
        return {.cwd = d.path(), .env = {{"VARMO_INSTALL", (d.path() / "install.json").string()}}};
    }
    /// The same words run by this build's own (Linux) varmo, in a directory of its own.
    RunResult native(const std::vector<std::string>& args) {
        RunOptions opts = options(native_dir);
        for (const char* name : {"VARMOPATH", "VARMO_ENV", "BROWSER"})
            opts.env[name] = std::nullopt;
        return run_program(VARMO_BIN, args, opts);
    }

    static SandboxProcess* sandbox;
    TempDir dir, native_dir;
};

SandboxProcess* WindowsExe::sandbox = nullptr;

TEST_F(WindowsExe, TextLinesEndWithCrlfAndPdfBytesPassUntouched) {
    const std::vector<std::string> text_commands[] = {
        {"--format", "csv", "select", "customer"},
        {"--format", "json", "get", "customer", "1"},
        {"get", "invoice", "1"},
        {"get", "invoice", "999999"}, // a failure: the message on standard error
        {"report", "ProfitAndLoss"},
    };
    // A report says when it was printed, to the second.
    const auto unstamped = [](const std::string& text) {
        return std::regex_replace(text, std::regex("Printed [^\r\n]*"), "Printed");
    };
    for (const auto& args : text_commands) {
        SCOPED_TRACE(args.back());
        const RunResult linux_run = native(args);
        ASSERT_NE(linux_run.out + linux_run.err, "");
        const RunResult r = run_varmo_bytes(args, options(dir));
        EXPECT_EQ(r.status, linux_run.status) << r.err;
        EXPECT_EQ(unstamped(r.out), unstamped(crlf_lines(linux_run.out)));
        EXPECT_EQ(r.err, crlf_lines(linux_run.err));
    }
    // The PDF is binary: the same bytes as on Linux, whatever they hold.
    const RunResult linux_pdf = native({"print", "invoice", "1", "-"});
    const RunResult pdf = run_varmo_bytes({"print", "invoice", "1", "-"}, options(dir));
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    EXPECT_EQ(pdf.out.rfind("%PDF", 0), 0u);
    EXPECT_TRUE(pdf.out == linux_pdf.out) << "the PDF on standard output was changed";

    // The log is text too; the company file is a configuration file, LF on both systems.
    const std::string log = dir.read("varmo.log").value_or("");
    ASSERT_NE(log, "");
    EXPECT_EQ(log, crlf_lines(lf_lines(log)));
    EXPECT_EQ(dir.read(REALM + ".json").value_or("").find('\r'), std::string::npos);
}

// The export formats define their own bytes: redirected, rfc4180 keeps its single CR LF,
// jsonl its LF and the workbook every byte, exactly as on Linux.
TEST_F(WindowsExe, ExportFormatsReachARedirectedStandardOutputUnchanged) {
    for (const std::string format : {"rfc4180", "jsonl", "xlsx"}) {
        SCOPED_TRACE(format);
        const std::vector<std::string> args = {"--format", format, "select", "customer", "--max", "3"};
        const RunResult linux_run = native(args);
        ASSERT_EQ(linux_run.status, 0) << linux_run.err;
        const RunResult r = run_varmo_bytes(args, options(dir));
        ASSERT_EQ(r.status, 0) << r.err;
        if (format == "xlsx") {
            EXPECT_EQ(r.out.rfind("PK\x03\x04", 0), 0u);
            continue;
        }
        EXPECT_EQ(r.out.find("\r\r\n"), std::string::npos);
        EXPECT_EQ(r.out, linux_run.out);
    }
    const std::vector<std::string> report = {"--format", "rfc4180", "report", "ProfitAndLoss"};
    const RunResult r = run_varmo_bytes(report, options(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("\r\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("\r\n"), std::string::npos);
}

TEST_F(WindowsExe, AnAccentedWordOnTheCommandLineReachesTheServiceUnchanged) {
    const std::string name = "Cr\xc3\xa8me Br\xc3\xbbl\xc3\xa9"
                             "e Caf\xc3\xa9";
    // wine makes the UTF-16 command line from the words by the locale's character set.
    RunOptions opts = options(dir);
    opts.env["LC_ALL"] = "C.UTF-8";
    RunResult r = run_varmo({"new", "customer", R"({"DisplayName": ")" + name + R"("})"}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch id;
    ASSERT_TRUE(std::regex_match(r.out, id, std::regex("Customer created with id (\\d+)\n"))) << r.out;
    Json sent;
    for (const Json& entry : sandbox->request_log("/v3/"))
        if (entry["method"] == "POST") sent = Json::parse(entry["body"].get<std::string>());
    EXPECT_EQ(sent.value("DisplayName", ""), name);
    // And back: the name as UTF-8 bytes on a pipe.
    r = run_varmo({"--format", "csv", "get", "customer", id[1]}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
}

TEST_F(WindowsExe, AWorkbookReachesAnAccentedPath) {
    // libxlsxwriter opens its file with fopen, which takes the path in the process's code page:
    // UTF-8 by varmo.exe's manifest. (wine turns the names into Unix bytes by the locale.)
    const std::string folder = "Caf\xc3\xa9", name = "Relev\xc3\xa9.xlsx";
    fs::create_directory(dir / folder);
    RunOptions opts = options(dir);
    opts.env["LC_ALL"] = "C.UTF-8";
    const RunResult r = run_varmo({"--format", "xlsx", "select", "customer", "--output", folder + "/" + name}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string book = dir.read(folder + "/" + name).value_or("");
    EXPECT_EQ(book.rfind("PK\x03\x04", 0), 0u) << "not a workbook";
    EXPECT_NE(book.find("xl/worksheets/sheet1.xml"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / folder), fs::directory_iterator()), 1)
        << "a temporary was left";
}

TEST_F(WindowsExe, BrowserIsStartedWithoutTheShellAndTheCompanyFileIsTheUsersAlone) {
    // The browser is varmo_win_probe.exe: the callback takes requests from the user's own
    // Windows programs only. wine's ShellExecuteW hands an address to winebrowser, which runs
    // xdg-open from PATH: this one records the address and passes it to the same browser.
    const std::string browser = windows_probe();
    TempDir bin;
    bin.write("xdg-open",
              "#!/bin/sh\nSTANDIN_LOG=\"$XDG_OPEN_LOG\" exec '" + std::string(WINE) + "' '" + browser + "' \"$1\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const auto quickstart = [&](const TempDir& work, bool with_browser) {
        RunOptions opts = options(dir);
        opts.cwd = work.path();
        opts.env["PATH"] = bin.path().string() + ":" + (path ? path : "/usr/bin:/bin");
        opts.env["XDG_OPEN_LOG"] = (dir / "xdg-open.log").string();
        opts.env["STANDIN_LOG"] = (dir / "browser.log").string();
        if (with_browser) opts.env["BROWSER"] = browser;
        return run_varmo({"quickstart"}, opts);
    };

    TempDir work;
    RunResult r = quickstart(work, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(dir.read("browser.log").value_or("")).size(), 1u);
    EXPECT_FALSE(dir.read("xdg-open.log")) << "ShellExecuteW was called although BROWSER is set";

    // The tokens' file grants the user alone (wine shows the DACL it keeps as the file's mode
    // bits, with SYSTEM in every one, and no protection flag; the unit tests read that on Windows).
    const Dacl company = dacl_of(work.path(), REALM + ".json");
    EXPECT_TRUE(company.allowed.count(company.user)) << company.sddl;
    for (const std::string& sid : company.allowed)
        EXPECT_TRUE(sid == company.user || sid == "SY") << company.sddl;
    // The same reading of a file that is not private shows the others it lets in.
    const Dacl global = dacl_of(work.path(), "varmo.json");
    EXPECT_GT(global.allowed.size(), company.allowed.size()) << global.sddl;

    // Without BROWSER the address goes to the shell.
    TempDir other;
    r = quickstart(other, false);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto opened = lines(dir.read("xdg-open.log").value_or(""));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind(sandbox->base_url() + "/varmo/app/oauth/", 0), 0u) << opened[0];
    EXPECT_EQ(lines(dir.read("browser.log").value_or("")).size(), 1u);
}

} // namespace

#endif
