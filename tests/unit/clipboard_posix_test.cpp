// The POSIX clipboard: the text goes to a clipboard program (wl-copy, xclip, xsel) chosen by
// the desktop session. Windows writes its clipboard through the system calls instead.
#include "views.hpp"

#include "../support/scoped_env.hpp"
#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Runs one clipboard copy through a real view. The three ScopedEnv members cover the variables
// that the tests change directly with setenv and unsetenv.
class ViewClipboardCopy : public testing::Test {
protected:
    std::string copy(const std::vector<std::string>& shown, std::string& err) {
        VarmoConsoleView view("varmo", "0.83", "c");
        view.args.set("clipboard", true);
        for (const auto& text : shown)
            view.show(text);
        // Capture starts after the show calls, so both texts hold only what copy_to_clipboard
        // writes.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        view.copy_to_clipboard();
        err = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
    test_support::ScopedEnv path {"PATH"}, display {"DISPLAY"}, wayland {"WAYLAND_DISPLAY"};
    test_support::TempDir temp {"varmo-clip"};
    // Must stay below temp: members are initialized in declaration order, and this one reads
    // temp.path().
    fs::path dir = temp.path();
};

TEST_F(ViewClipboardCopy, CopiesTheJoinedTextThroughTheClipboardProgram) {
    // A stand-in xclip that keeps what it was given.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before it is run.
    std::ofstream(bin / "xclip") << "#!/bin/sh\ncat > '" << (dir / "clip").string() << "'\n";
    fs::permissions(bin / "xclip", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("DISPLAY", ":0", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    std::string err;
    EXPECT_EQ(copy({"a", "b\nc"}, err), "");
    EXPECT_EQ(err, "Saving results to clipboard\n");
    // The shown texts "a" and "b\nc" are joined by a newline and closed with one, which makes
    // three lines.
    EXPECT_EQ(test_support::read_file(dir / "clip"), "a\nb\nc\n");
}

TEST_F(ViewClipboardCopy, WithoutAClipboardNothingIsLost) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::string err;
    EXPECT_EQ(copy({"a", "b"}, err), "a\nb\n");
    const auto first_line_end = err.find('\n');
    EXPECT_EQ(err.substr(0, first_line_end), "Saving results to clipboard");
    // Two newlines mean the notice and exactly one further line, whose wording is left open here.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

} // namespace
