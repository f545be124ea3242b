// The POSIX clipboard: the text goes to a clipboard program (wl-copy, xclip, xsel) chosen by
// the desktop session. Windows writes its clipboard through the system calls instead.
#include "views.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class ViewClipboardCopy : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "varmo-clip-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(dir);
    }
    std::string copy(const std::vector<std::string>& shown, std::string& err) {
        VarmoConsoleView view("varmo", "0.83", "c");
        view.args.set("clipboard", true);
        for (const auto& text : shown)
            view.show(text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        view.copy_to_clipboard();
        err = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
    fs::path dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(ViewClipboardCopy, CopiesTheJoinedTextThroughTheClipboardProgram) {
    // A stand-in xclip that keeps what it was given.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xclip") << "#!/bin/sh\ncat > '" << (dir / "clip").string() << "'\n";
    fs::permissions(bin / "xclip", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("DISPLAY", ":0", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    std::string err;
    EXPECT_EQ(copy({"a", "b\nc"}, err), "");
    EXPECT_EQ(err, "Saving results to clipboard\n");
    std::ifstream in(dir / "clip");
    std::ostringstream clip;
    clip << in.rdbuf();
    EXPECT_EQ(clip.str(), "a\nb\nc\n");
}

TEST_F(ViewClipboardCopy, WithoutAClipboardNothingIsLost) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::string err;
    EXPECT_EQ(copy({"a", "b"}, err), "a\nb\n");
    const auto first_line_end = err.find('\n');
    EXPECT_EQ(err.substr(0, first_line_end), "Saving results to clipboard");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

} // namespace
