/*
 * Checks how the global and per-company settings files are found, read, validated and rewritten,
 * using real files in a temporary directory. A typical test puts a file there with write(), gets a
 * Model from model_in_dir() that searches only that directory, runs one read or write call, and
 * then looks at the error list, the held settings or the bytes and mode on disk. The search path
 * is built in the Model constructor from environment variables, so a test that depends on them
 * must set them before it constructs the Model. The last two tests need no files and do without
 * the fixture.
 */
#include "models.hpp"
#include "wexlib/config.hpp"
#include "wexlib/file.hpp"

#include "platform/fs.hpp"

#include "../support/scoped_env.hpp"
#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Every test gets a new fixture object, and with it a directory of its own, so files written by
// one test are not seen by the next.
class SettingsTest : public testing::Test {
protected:
    // A VARMOPATH inherited from the developer's shell would add a place to the search path of
    // each Model built later and upset the counts checked below.
    void SetUp() override { ::unsetenv("VARMOPATH"); }

    // The name may hold subdirectories, as in "a/varmo.json", because the parents are created
    // first. The unnamed stream is destroyed at the end of its statement, so the text is flushed
    // and the file closed before the path is returned and another reader opens it.
    std::string write(const std::string& name, const std::string& text) {
        fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // A file that yields no content reads as empty text, so a comparison with the expected bytes
    // fails normally instead of throwing.
    static std::string read(const fs::path& path) { return test_support::read_file(path).value_or(""); }
    // Replaces the whole default search path, so that a varmo.json in the working directory or in
    // the user's home cannot be picked up by accident.
    Model model_in_dir() {
        Model model("varmo", "0.83");
        model.set_config_directories({dir.string()});
        return model;
    }

    // Must stay declared before dir: members are initialised in declaration order, and dir is
    // computed from temp.path().
    test_support::TempDir temp {"varmo-settings"};
    fs::path dir = temp.path();
};

TEST_F(SettingsTest, GlobalFileOverlaysDefaultsInDefaultOrder) {
    write("varmo.json", R"({"loglevel": "debug", "company": "123"})");
    Model model = model_in_dir();
    ASSERT_TRUE(model.read_global_config());
    // Two members come from the file and three from the defaults. The file names loglevel before
    // company but the dump shows company first, so the order is not taken from the file.
    EXPECT_EQ(model.global_config->json().dump(),
              R"({"company":"123","fields":"essential","format":"tsv","logfile":"varmo.log","loglevel":"debug"})");
    // An empty object is a valid file: nothing is overlaid and the company stays at its default.
    write("varmo.json", "{}");
    Model defaults = model_in_dir();
    ASSERT_TRUE(defaults.read_global_config());
    EXPECT_EQ(defaults.get_company(), "default");
}

TEST_F(SettingsTest, ReadFailuresAndTheirTexts) {
    struct Case {
        const char* name;
        std::string content;
        // One entry for each error expected, in order. An empty prefix matches any text, so the
        // second error must exist but its wording, which depends on the parser or validator, is
        // left open.
        std::vector<std::string> expected_prefixes;
    };
    const std::string path = (dir / "varmo.json").string();
    const Case cases[] = {
        {"empty file", "", {"Error in configuration file " + path + ":", ""}},
        {"not json", "{\"company\": ", {"Error in configuration file " + path + ":", ""}},
        {"upper-case format", R"({"format": "CSV"})", {"Error when parsing program configuration:", ""}},
        {"unknown member", R"({"colour": "red"})", {"Error when parsing program configuration:", ""}},
        {"array document", "[]", {"Error when parsing program configuration:", ""}},
        {"number member", R"({"company": 12})", {"Error when parsing program configuration:", ""}},
    };
    // Each round overwrites the same file and builds a new Model, so errors from an earlier case
    // do not add to the count.
    for (const Case& c : cases) {
        write("varmo.json", c.content);
        Model model = model_in_dir();
        EXPECT_FALSE(model.read_global_config()) << c.name;
        // Has to be an ASSERT: the loop below indexes errors() by the expected count and would run
        // past the end if there were fewer.
        ASSERT_EQ(model.errors().size(), c.expected_prefixes.size()) << c.name;
        // Calling rfind with position 0 can match only at the start of the text, which makes it a
        // prefix test.
        for (size_t i = 0; i < c.expected_prefixes.size(); ++i)
            EXPECT_EQ(model.errors()[i].rfind(c.expected_prefixes[i], 0), 0u) << c.name << ": " << model.errors()[i];
        // After a failed read there is no half-filled or default configuration that a caller could
        // go on with.
        EXPECT_FALSE(model.global_config.has_value()) << c.name;
    }
}

TEST_F(SettingsTest, MissingFileNamesTheSearchPath) {
    Model model("varmo", "0.83");
    model.set_config_directories({dir.string(), "./etc", ""});
    EXPECT_FALSE(model.read_global_config());
    ASSERT_EQ(model.errors().size(), 2u);
    EXPECT_EQ(model.errors()[0], "Could not find configuration file varmo.json");
    // The places are joined with semicolons and the empty third one is kept, which is why the text
    // ends in a semicolon.
    EXPECT_EQ(model.errors()[1], "We searched the following directories: " + dir.string() + ";./etc;");
}

TEST_F(SettingsTest, SearchPathOrderAndVarmopath) {
    // Without a per-user home (no XDG_CONFIG_HOME, no HOME) the path is the four places and VARMOPATH.
    const test_support::ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr), no_home("HOME", nullptr);
    ::setenv("VARMOPATH", "", 1);
    Model model("varmo", "0.83");
    // A VARMOPATH that is set but empty still counts as a place, the fifth one, holding an empty
    // string. Once the variable is unset, the count below drops to four.
    ASSERT_EQ(model.config_directories.size(), 5u);
    EXPECT_EQ(model.config_directories[0], ".");
    EXPECT_EQ(model.config_directories[1], "./etc");
    // The third place varies with the environment the test runs in, so only its relation to the
    // fourth is checked.
    EXPECT_EQ(model.config_directories[3], model.config_directories[2] + "/etc");
    EXPECT_EQ(model.config_directories[4], "");
    ::unsetenv("VARMOPATH");
    EXPECT_EQ(Model("varmo", "0.83").config_directories.size(), 4u);

    write("a/varmo.json", "{}");
    write("b/varmo.json", "{}");
    Model first("varmo", "0.83");
    first.set_config_directories({(dir / "a").string(), (dir / "b").string()});
    // Both directories hold the file, and the one listed first wins.
    EXPECT_EQ(first.get_full_filename("varmo.json"), (dir / "a" / "varmo.json").string());
}

TEST_F(SettingsTest, ThePerUserHomeComesLastAndEveryOtherPlaceWins) {
    struct Case {
        // A null pointer stands for a variable that is not set, which differs from one set to an
        // empty string.
        const char *xdg, *home, *varmopath;
        std::string last; // the search path's last place
    } cases[] = {
        {"/x/conf", "/h", nullptr, "/x/conf/varmo"},
        {"/x/conf", "/h", "/v", "/x/conf/varmo"}, // after VARMOPATH
        {"", "/h", nullptr, "/h/.config/varmo"},  // an empty or relative XDG_CONFIG_HOME is ignored
        {"rel", "/h", nullptr, "/h/.config/varmo"},
    };
    for (const Case& c : cases) {
        // These must be in place before the Model below is constructed, since its search path is
        // worked out there.
        const test_support::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home),
            varmopath("VARMOPATH", c.varmopath);
        Model model("varmo", "0.83");
        // Four fixed places and the per-user home make five; VARMOPATH adds a sixth, placed before
        // the home.
        ASSERT_EQ(model.config_directories.size(), c.varmopath ? 6u : 5u) << c.xdg;
        EXPECT_EQ(model.config_directories.back(), c.last) << c.xdg;
        EXPECT_EQ(model.user_home(), c.last);
    }
    // A global file in the working directory wins over the home's.
    write("home/varmo/varmo.json", "{}");
    write("work/varmo.json", "{}");
    const test_support::ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "home").c_str());
    Model model("varmo", "0.83");
    // Place 0 is "." by default, so replacing it imitates another working directory without
    // changing that of the whole test process.
    model.config_directories[0] = (dir / "work").string();
    EXPECT_EQ(model.get_full_filename("varmo.json"), (dir / "work" / "varmo.json").string());
    // This directory does not exist, so the search moves on through the remaining places until it
    // reaches the home at the end.
    model.config_directories[0] = (dir / "elsewhere").string();
    EXPECT_EQ(model.get_full_filename("varmo.json"), (dir / "home" / "varmo" / "varmo.json").string());
}

TEST_F(SettingsTest, CompanyFileValidation) {
    write("1.json", R"({"name": "Caf\u00e9", "intuit_company_id": "1"})");
    write("2.json", R"({"expires": 3600})");
    write("3.json", R"({"access_token": "a"})");
    Model model = model_in_dir();
    ASSERT_TRUE(model.read_company_config("1"));
    EXPECT_EQ(model.company("name"), "Caf\xc3\xa9");
    EXPECT_EQ(model.company_config->names().back(), "intuit_company_id");
    // Here expires is a number, and a company file with such a member is refused as a whole.
    EXPECT_FALSE(model.read_company_config("2"));
    EXPECT_EQ(model.company("name"), "Caf\xc3\xa9") << "a failed read keeps the record held before";
    // A file with a single member is accepted; the missing id then reads as null rather than as an
    // error.
    ASSERT_TRUE(model.read_company_config("3"));
    EXPECT_TRUE(model.company_config->get("intuit_company_id").is_null());
}

TEST_F(SettingsTest, WritesExactLayoutAndKeepsTheCompanyFilePrivate) {
    write("55.json",
          R"({"intuit_company_id": "55", "name": "Caf\u00e9 \"Z\"", "refresh_token": "r", "access_token": "a"})");
    Model model = model_in_dir();
    ASSERT_TRUE(model.read_company_config("55"));
    ::chmod((dir / "55.json").c_str(), 0644);
    // The file was opened up to 0644 just before, so the mode check below shows that a write
    // narrows the permissions instead of carrying the old ones over.
    ASSERT_TRUE(model.write_company_config());
    // The layout is fixed whatever the file looked like: the id came first in the input but is
    // written last, absent members appear as empty strings, non-ASCII text is escaped again, and
    // no line feed follows the closing brace.
    EXPECT_EQ(
        read(dir / "55.json"),
        "{\n  \"access_token\": \"a\",\n  \"refresh_token\": \"r\",\n  \"expires\": \"\",\n"
        "  \"last_refresh_time\": \"\",\n  \"name\": \"Caf\\u00e9 \\\"Z\\\"\",\n  \"intuit_company_id\": \"55\"\n}");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "55.json").c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new company file is private from its creation on.
    model.company_config_obj.set_full_filename((dir / "new.json").string());
    ASSERT_TRUE(model.write_company_config());
    ASSERT_EQ(::stat((dir / "new.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The warning of a file open to others names the command that closes it: run by a shell as
// printed, it must make exactly that file owner-only, whatever its name holds.
TEST_F(SettingsTest, TheOwnerOnlyCommandClosesTheFileItNames) {
    // Each name but the first is a trap for an unquoted or badly quoted argument: a space, an
    // apostrophe, a leading dash, a command substitution and a wildcard.
    for (const std::string name : {"55.json", "a b.json", "it's.json", "-rf.json", "$(touch x).json", "*.json"}) {
        const fs::path file = dir / name;
        std::ofstream(file) << "{}";
        ::chmod(file.c_str(), 0664);
        // The result is an optional, so comparing it with true or false also fails when no answer
        // could be given.
        EXPECT_EQ(platform::open_to_others(file.string()), true) << name;
        const std::string command = platform::owner_only_command(file.string());
        EXPECT_EQ(command.rfind("chmod 600 ", 0), 0u) << command;
        // The exit status shows whether the printed command worked; the redirection only keeps its
        // messages out of the test output.
        EXPECT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        EXPECT_EQ(platform::open_to_others(file.string()), false) << command;
        EXPECT_FALSE(fs::exists(dir / "x")) << command;
        fs::remove(file);
    }
    // A name without special characters is printed bare, with no quotes around it.
    EXPECT_EQ(platform::owner_only_command("./93414.json"), "chmod 600 ./93414.json");
    // A file that does not exist is neither open nor closed to others, hence no value.
    EXPECT_EQ(platform::open_to_others((dir / "missing.json").string()), std::nullopt);
}

TEST_F(SettingsTest, WriteFollowsSymlinkAndLeavesNoTemporaryFile) {
    write("real/varmo.json", "{}");
    fs::create_symlink(dir / "real" / "varmo.json", dir / "varmo.json");
    Model model = model_in_dir();
    ASSERT_TRUE(model.read_global_config());
    model.set_global_config_variable("company", "9");
    ASSERT_TRUE(model.write_global_config());
    // Renaming a new file onto the link itself would replace the link with a regular file. The
    // write therefore has to land on the link's target, as the next check confirms.
    EXPECT_TRUE(fs::is_symlink(dir / "varmo.json"));
    EXPECT_NE(read(dir / "real" / "varmo.json").find("\"company\": \"9\""), std::string::npos);
    size_t entries = 0;
    // A temporary file would be left beside the real target, not beside the link, so this is the
    // directory to count in.
    for (const auto& entry : fs::directory_iterator(dir / "real"))
        entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1u);
}

// When no temporary file can be made beside it (here: its name is as long as a name may be,
// so no suffix fits), the only copy is left as it was, never truncated and rewritten in place.
TEST_F(SettingsTest, AFileWithoutRoomForATemporaryIsLeftUntouched) {
    // 250 letters and the five characters of ".json" make 255 bytes, the usual limit for one name.
    const std::string name = std::string(250, 'c') + ".json";
    const std::string path = write(name, "{\"refresh_token\": \"old\"}");
    wexlib::File file(path);
    EXPECT_FALSE(file.write("{\"refresh_token\": \"new\"}"));
    ASSERT_EQ(file.errors().size(), 1u);
    EXPECT_EQ(file.errors()[0], "Could not write file " + path + ": File name too long");
    EXPECT_EQ(read(path), "{\"refresh_token\": \"old\"}");
}

// A killed run's temporary files (tokens perhaps) go with the next write of the file, once
// they are a minute old: a run writing at the same moment keeps its own.
TEST_F(SettingsTest, AWriteRemovesStaleTemporaryFiles) {
    const std::string path = write("55.json", "{}");
    const std::string stale = write("55.json.tmp123456", "{\"access_token\": \"a\"}");
    const std::string fresh = write("55.json.tmp654321", "{}");
    // Old enough to be removed, but its ending is not of the form temporary files have, so it must
    // survive. Together the three files show that age and name both have to match.
    const std::string other = write("55.json.tmpnotes", "{}");
    // Five minutes is well beyond the one-minute limit, so a slow test run cannot change the
    // outcome.
    const auto old = fs::last_write_time(stale) - std::chrono::minutes(5);
    fs::last_write_time(stale, old);
    fs::last_write_time(other, old);
    wexlib::File file(path);
    ASSERT_TRUE(file.write("{\"a\": 1}"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(read(path), "{\"a\": 1}");
}

TEST_F(SettingsTest, WriteFailureTexts) {
    // The parent directory is missing and is not created by the write.
    wexlib::File missing_dir((dir / "nowhere" / "x.json").string());
    EXPECT_FALSE(missing_dir.write("x"));
    ASSERT_EQ(missing_dir.errors().size(), 1u);
    EXPECT_EQ(missing_dir.errors()[0], "Could not write file error for " + (dir / "nowhere" / "x.json").string());

    wexlib::File missing_file((dir / "absent.json").string());
    EXPECT_FALSE(missing_file.read().has_value());
    EXPECT_EQ(missing_file.errors().at(0), "File not found: " + (dir / "absent.json").string());

    if (::geteuid() != 0) { // root ignores permissions
        fs::create_directories(dir / "locked");
        ::chmod((dir / "locked").c_str(), 0500);
        // Mode 0500 lets the owner list and enter the directory but not create entries in it, so
        // this write fails on permissions and gives a different text from the missing directory
        // above.
        wexlib::File refused((dir / "locked" / "x.json").string());
        EXPECT_FALSE(refused.write("x"));
        EXPECT_EQ(refused.errors().at(0), "Write prite error for " + (dir / "locked" / "x.json").string());
        ::chmod((dir / "locked").c_str(), 0700);
    }
}

TEST(ModelTime, NowStringDropsSeconds) {
    Model model("varmo", "0.83");
    std::tm fields {};
    // std::tm counts years from 1900 and months from zero, so month 2 is March.
    fields.tm_year = 2021 - 1900;
    fields.tm_mon = 2;
    fields.tm_mday = 4;
    fields.tm_hour = 23;
    fields.tm_min = 59;
    fields.tm_sec = 59;
    // A negative value lets mktime decide whether daylight saving time applies to this local time.
    fields.tm_isdst = -1;
    // The moment is 23:59:59.9, where rounding to the nearest second or minute would already give
    // the next day. The expected text proves that the rest is cut off.
    const auto moment = std::chrono::system_clock::from_time_t(std::mktime(&fields)) + std::chrono::milliseconds(900);
    model.set_clock([moment] { return moment; });
    EXPECT_EQ(model.now_string(), "2021-03-04 23:59");
}

TEST(ConfigObject, PathPartOfTheFileName) {
    wexlib::ConfigObject object;
    // A bare name gives an empty path, not ".", and a file in the root keeps its slash, while
    // elsewhere the slash before the file name is dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"./varmo.json", "."}, {"varmo.json", ""}, {"/varmo.json", "/"}, {"/a/b/varmo.json", "/a/b"}};
    for (const auto& [name, expected] : cases) {
        object.set_full_filename(name);
        EXPECT_EQ(object.get_path(), expected) << name;
    }
}

} // namespace
