// The Windows side of the platform seam, read back through the Windows API itself.
#include "platform/fs.hpp"
#include "platform/process.hpp"

#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// wine 8 does not keep the DACL a program gives a file: it shows one made from the Unix
// mode bits instead, so what the DACL tests read back there says nothing about varmo.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Gives each test its own temporary folder and helpers that pass UTF-8 paths to the platform
// functions. Tests count the folder's entries after a write or a failure, so a test that adds
// files of its own has to allow for them in that count.
class Win32Files : public testing::Test {
protected:
    // The path is taken as UTF-8 and copied byte by byte, because C++20 offers no conversion from
    // std::u8string to std::string.
    std::string path(const std::u8string& name) const {
        const std::u8string text = (dir / name).u8string();
        return std::string(text.begin(), text.end());
    }
    // Uses EXPECT because ASSERT needs a function returning void; after a failed read the caller
    // still gets whatever out holds.
    static std::string read(const std::string& p) {
        std::string out, detail;
        EXPECT_EQ(platform::read_file(p, out, detail), platform::FileStatus::ok) << detail;
        return out;
    }
    // Nothing but the target itself may be left in the folder (no temporary files).
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }
    std::string listing() const {
        std::string out;
        for (const auto& e : fs::directory_iterator(dir))
            out += e.path().filename().string() + " ";
        return out;
    }
    test_support::TempDir temp {"varmo-win32"};
    // Must stay below temp, since members are initialized in order of declaration and this one
    // reads temp.
    fs::path dir = temp.path();
};

TEST_F(Win32Files, OwnerOnlyFileHasAProtectedDaclForTheUserAlone) {
    const std::string file = path(u8"company.json");
    std::string detail;
    ASSERT_EQ(platform::replace_file(file, "{}", true, detail), platform::FileStatus::ok) << detail;
    // Written twice: the replacement keeps the private DACL too.
    ASSERT_EQ(platform::replace_file(file, "{\"a\":1}", true, detail), platform::FileStatus::ok) << detail;
    EXPECT_EQ(read(file), "{\"a\":1}");

    // The skip comes after the content check, so replacing the file twice is still tested under
    // wine.
    if (under_wine()) GTEST_SKIP() << "wine does not keep file DACLs (see README: Windows)";
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The returned dacl points into descriptor, so the one LocalFree at the end releases both and
    // has to follow the last use of the entry.
    ASSERT_EQ(GetNamedSecurityInfoW(fs::path(dir / "company.json").c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherited entries would open the file to others";
    // A null DACL would grant everyone full access, which is why it is ruled out before the
    // entries are counted.
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    // This cast fits only an access-allowed entry, hence the type check right after it.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    char buffer[256];
    DWORD size = 0;
    // The buffer receives the TOKEN_USER together with the SID its pointer refers to, so it must
    // outlive the comparison. The token handle is not needed beyond this call.
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    // SidStart is the first part of a SID stored inside the entry itself, so its address serves as
    // the SID pointer.
    EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &allowed->SidStart));
    LocalFree(descriptor);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Win32Files, AFileHeldOpenByAnotherProgramIsLeftIntact) {
    // Excel keeps the files it has open locked against writing and deleting.
    const std::string file = path(u8"report.pdf");
    std::string detail;
    ASSERT_EQ(platform::replace_file(file, "old", false, detail), platform::FileStatus::ok);
    // Sharing only reads means that, until this handle is closed, nobody else can open the file
    // for writing or deletion, nor replace it by a rename.
    HANDLE held = CreateFileW(fs::path(dir / "report.pdf").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (bool owner_only : {false, true}) {
        // Cleared in each round so that a reason left by the first mode cannot satisfy the check
        // for the second.
        detail.clear();
        EXPECT_NE(platform::replace_file(file, "new and longer", owner_only, detail), platform::FileStatus::ok);
        EXPECT_FALSE(detail.empty());
        EXPECT_EQ(entries(), 1u) << "a temporary file stayed behind: " << listing() << owner_only;
    }
    CloseHandle(held);
    EXPECT_EQ(read(file), "old");
}

TEST_F(Win32Files, BadTargetsFailWithAReason) {
    std::string detail, out;
    // Windows forbids < and > in file names, and this failure has no status of its own. A missing
    // parent folder and a directory as target do have one, as the next cases show.
    EXPECT_EQ(platform::replace_file(path(u8"a<b>.json"), "x", false, detail), platform::FileStatus::other);
    EXPECT_FALSE(detail.empty());
    detail.clear();
    EXPECT_EQ(platform::replace_file(path(u8"missing\\x.json"), "x", false, detail),
              platform::FileStatus::missing_directory);
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(platform::replace_file(dir.string(), "x", false, detail), platform::FileStatus::is_directory);
    EXPECT_EQ(platform::read_file(path(u8"none.json"), out, detail), platform::FileStatus::not_found);
    EXPECT_EQ(platform::read_file(dir.string(), out, detail), platform::FileStatus::is_directory);
    // None of the failed writes may leave a file behind, not even a temporary one.
    EXPECT_EQ(entries(), 0u);
}

TEST_F(Win32Files, Utf8NamesReachTheFileSystemAsUtf16) {
    const std::string file = path(u8"Café été.json");
    std::string detail;
    ASSERT_EQ(platform::replace_file(file, "é", false, detail), platform::FileStatus::ok) << detail;
    // Looks the file up through the wide API, with the accents as escapes. A name stored as
    // misread UTF-8 bytes would not be found.
    EXPECT_NE(GetFileAttributesW((dir / L"Caf\u00e9 \u00e9t\u00e9.json").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(platform::exists(file));
    EXPECT_EQ(read(file), "é");
    // The carriage return and line feed must come back unchanged, so neither appending nor reading
    // may translate line ends.
    ASSERT_EQ(platform::append_file(file, "\r\nà", detail), platform::FileStatus::ok);
    EXPECT_EQ(read(file), "é\r\nà");
    // Matching ignores case, for accented letters too, yet the result carries the name as it is on
    // disk and not as the pattern spells it.
    EXPECT_EQ(platform::glob(path(u8"caf* ÉTÉ.JSON")), std::vector<std::string> {file});
}

TEST_F(Win32Files, GlobMatchesTheLastComponentLikeTheShell) {
    std::string detail;
    // The last two names are there to be left out of "*.json": one starts with a dot, the other
    // only contains ".json" before its end.
    for (const char8_t* name : {u8"a1.json", u8"a2.json", u8"b1.json", u8".hidden.json", u8"a1.json.bak"})
        ASSERT_EQ(platform::replace_file(path(name), "", false, detail), platform::FileStatus::ok);
    // Strips the folder from the results but keeps their order, so the comparisons below also
    // require sorted output.
    const auto names = [&](const char8_t* pattern) {
        std::vector<std::string> out;
        for (const std::string& p : platform::glob(path(pattern)))
            out.push_back(fs::path(p).filename().string());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(u8"*.json"), (V {"a1.json", "a2.json", "b1.json"}));
    EXPECT_EQ(names(u8"a?.json"), (V {"a1.json", "a2.json"}));
    EXPECT_EQ(names(u8"[!a]*.json"), (V {"b1.json"}));
    EXPECT_EQ(names(u8"[a-b]1.*"), (V {"a1.json", "a1.json.bak", "b1.json"}));
    // Hidden names appear only when the pattern itself starts with a dot, and the entries "." and
    // ".." are not reported.
    EXPECT_EQ(names(u8".*"), (V {".hidden.json"}));
    // A pattern without matches gives an empty list, where a POSIX shell would by default hand
    // back the pattern itself.
    EXPECT_EQ(names(u8"z*"), V {});
}

TEST(Win32Paths, SeparatorsAndRoots) {
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    };
    // A separator is added only if the folder does not already end in one of either kind. A name
    // that starts at a root replaces the folder entirely, so "C:\x" joined with "\a" gives "\a"
    // and even the drive is dropped.
    for (const Case& c : {Case {"", "a", "a"}, Case {"C:\\x", "a", "C:\\x\\a"}, Case {"C:\\x\\", "a", "C:\\x\\a"},
                          Case {"C:/x/", "a", "C:/x/a"}, Case {"C:\\x", "D:\\a", "D:\\a"}, Case {"C:\\x", "\\a", "\\a"},
                          Case {"C:\\x", "/a", "/a"}})
        EXPECT_EQ(platform::join_path(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
    struct Split {
        const char* path;
        const char* dir;
    };
    // The separator before the name goes unless it belongs to a root: "C:\x\a" gives "C:\x", but
    // "C:\a" keeps "C:\". A doubled separator is removed whole, and "C:a" leaves just the drive.
    for (const Split& s :
         {Split {"a", ""}, Split {"C:\\x\\a", "C:\\x"}, Split {"C:/x/a", "C:/x"}, Split {"C:\\a", "C:\\"},
          Split {"\\a", "\\"}, Split {"C:a", "C:"}, Split {"C:\\x\\\\a", "C:\\x"}})
        EXPECT_EQ(platform::dir_name(s.path), s.dir) << s.path;
    EXPECT_EQ(platform::path_separator(), '\\');
    const std::string exe_dir = platform::executable_dir();
    // Ties the test to its program name: renaming the test executable breaks this check.
    EXPECT_TRUE(platform::exists(platform::join_path(exe_dir, "varmo_unit_tests.exe"))) << exe_dir;
}

TEST(Win32Environment, Utf16ValuesAndEmptyOnesAreTold) {
    // A marker value, to show that looking up an unset variable leaves the output alone.
    std::string value = "untouched";
    SetEnvironmentVariableW(L"VARMO_TEST_VALUE", nullptr);
    EXPECT_FALSE(platform::get_env("VARMO_TEST_VALUE", value));
    EXPECT_EQ(value, "untouched");
    SetEnvironmentVariableW(L"VARMO_TEST_VALUE", L"Caf\u00e9");
    EXPECT_TRUE(platform::get_env("VARMO_TEST_VALUE", value));
    EXPECT_EQ(value, "Café");
    // Set but empty must still count as present. GetEnvironmentVariableW returns 0 for both an
    // empty and a missing variable, so the length alone cannot tell them apart.
    SetEnvironmentVariableW(L"VARMO_TEST_VALUE", L"");
    EXPECT_TRUE(platform::get_env("VARMO_TEST_VALUE", value));
    EXPECT_EQ(value, "");
    // Removes the variable again, because the environment is shared by the whole test process.
    SetEnvironmentVariableW(L"VARMO_TEST_VALUE", nullptr);
}

TEST(Win32Process, ArgumentsReachTheProgramAsTheyAre) {
    // The checker exits with 0 only when its one argument arrived exactly as the input says,
    // so each word must survive the quoting for CommandLineToArgvW.
    const std::string checker = platform::join_path(platform::executable_dir(), "varmo_argv_check.exe");
    ASSERT_TRUE(platform::program_exists(checker)) << checker;
    // CommandLineToArgvW takes backslashes literally except before a quote, so the words mix both,
    // at the end and inside. The empty word has to arrive as an argument and not vanish, and the
    // last one would change if a command shell stood in between.
    for (const std::string word : {"plain", "", "two words", "tab\there", "a\\b\\", "quote\"inside", "\"",
                                   "trailing\\\\", "back\\\"slash", "été ünïcødé", "%PATH% & | < > ^"})
        EXPECT_TRUE(platform::run_with_input({checker, word}, word)) << word;
    // These two must fail, one for a different word and one for an extra argument. They show that
    // a nonzero exit is reported, without which the successes above would prove nothing.
    EXPECT_FALSE(platform::run_with_input({checker, "one"}, "other"));
    EXPECT_FALSE(platform::run_with_input({checker, "one", "two"}, "one"));
    EXPECT_FALSE(platform::spawn_detached({"varmo-no-such-program"}));
    EXPECT_FALSE(platform::program_exists("varmo-no-such-program"));
    // Only the start is tested here; the checker's exit code is not looked at.
    EXPECT_TRUE(platform::spawn_detached({checker, "x"}));
}

} // namespace
