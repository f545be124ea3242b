/*
 * Checks how platform::open_browser picks and starts a browser from the BROWSER variable, using
 * real child programs. A shell script plays the browser and writes its argument count and first
 * argument to a file. That file is polled, because the script may still be running when the call
 * returns.
 */
#include "platform/browser.hpp"

#include "../support/scoped_env.hpp"
#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using test_support::ScopedEnv;

// Tries for about three seconds (300 rounds of 10 ms). END is the last thing the script prints, so
// a partly written file is never compared; an empty result means the time ran out.
std::string read_when_written(const fs::path& path) {
    for (int i = 0; i < 300; ++i) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("END") != std::string::npos) return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

} // namespace

TEST(OpenBrowser, RunsTheBrowserProgramWithTheUrlAsItsOneArgument) {
    const test_support::TempDir temp("varmo-browser-test");
    const fs::path dir = temp.path();
    const fs::path script = dir / "browser.sh";
    const fs::path out = dir / "args.txt";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" END > '" << out.string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);

    // The first entry of the list cannot start; the second gets the URL untouched by any shell.
    const std::string url = "http://127.0.0.1:1/varmo?cli=a%3D&store_keys=1 $(touch x) 'q' *";
    const std::string list = (dir / "missing-browser").string() + ":" + script.string();
    ScopedEnv browser("BROWSER", list.c_str());
    EXPECT_TRUE(platform::open_browser(url));
    EXPECT_EQ(read_when_written(out), "1\n" + url + "\nEND\n");
}

TEST(OpenBrowser, ReportsWhenNoBrowserCanStart) {
    {
        ScopedEnv browser("BROWSER", "/nonexistent/varmo-browser:varmo-no-such-browser");
        EXPECT_FALSE(platform::open_browser("http://127.0.0.1:1/"));
    }
    // Without BROWSER and without a desktop session there is nothing to start.
    ScopedEnv browser("BROWSER", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    // Set to an empty text rather than removed, so an empty value has to count as no session too.
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    EXPECT_FALSE(platform::open_browser("http://127.0.0.1:1/"));
}
