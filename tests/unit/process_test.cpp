#include "platform/process.hpp"

#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

std::string read_all(const std::filesystem::path& path) { return test_support::read_file(path).value_or(""); }

TEST(Process, RunWithInputFeedsStdinAndReportsExitStatus) {
    const test_support::TempDir dir("varmo-process-test");
    const auto out = dir / "stdin.txt";
    // The argument reaches the program as is: no shell word splitting or globbing.
    const std::string input = "a 'quoted' $HOME *\n";
    EXPECT_TRUE(platform::run_with_input({"sh", "-c", "cat > \"$1\"", "sh", out.string()}, input));
    EXPECT_EQ(read_all(out), input);

    EXPECT_FALSE(platform::run_with_input({"sh", "-c", "exit 3"}, ""));
    EXPECT_FALSE(platform::run_with_input({"varmo-no-such-program-xyz"}, "x"));
    EXPECT_FALSE(platform::run_with_input({}, "x"));
    // A reader that quits before reading must neither hang nor end us with SIGPIPE; its exit
    // status decides.
    EXPECT_TRUE(platform::run_with_input({"true"}, std::string(1 << 20, 'x')));
}

TEST(Process, SpawnDetachedStartsProgramWithoutWaiting) {
    const test_support::TempDir dir("varmo-process-test");
    const auto marker = dir / "spawned.txt";
    ASSERT_TRUE(platform::spawn_detached({"sh", "-c", "echo \"$1\" > \"$2\"", "sh", "a b", marker.string()}));
    for (int i = 0; i < 200 && read_all(marker) != "a b\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_all(marker), "a b\n");
    EXPECT_FALSE(platform::spawn_detached({"varmo-no-such-program-xyz"}));
    EXPECT_FALSE(platform::spawn_detached({}));
}

TEST(Process, ProgramExistsAndGetEnv) {
    EXPECT_TRUE(platform::program_exists("sh"));
    EXPECT_TRUE(platform::program_exists("/bin/sh"));
    EXPECT_FALSE(platform::program_exists("varmo-no-such-program-xyz"));
    EXPECT_FALSE(platform::program_exists(""));

    setenv("VARMO_PROCESS_TEST", "value with spaces", 1);
    std::string value = "untouched";
    EXPECT_TRUE(platform::get_env("VARMO_PROCESS_TEST", value));
    EXPECT_EQ(value, "value with spaces");
    unsetenv("VARMO_PROCESS_TEST");
    value = "untouched";
    EXPECT_FALSE(platform::get_env("VARMO_PROCESS_TEST", value));
    EXPECT_EQ(value, "untouched");
}

// The tokens in memory must never reach a core file: after the call the process is not
// dumpable (checked in a child, which leaves the test process as it was).
TEST(ForbidMemoryDumps, NoCoreFileAndNotDumpable) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!platform::forbid_memory_dumps()) ::_exit(1);
        struct rlimit core {};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0) ::_exit(2);
#ifdef __linux__
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(3);
#endif
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
