#pragma once
// Test support shared by the unit, end-to-end and sandbox tests: a fresh temporary directory
// with small file helpers.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

namespace fs = std::filesystem;

/// A fresh directory under the system's temporary directory, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "varmo-e2e-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

    /// Writes a file (creating parent directories) and returns its path. A new file is readable
    /// and writable by its owner alone, as varmo makes the files that hold secrets (a company
    /// file open to others draws a warning); a file that exists keeps its permissions.
    fs::path write(const std::string& name, const std::string& content) const {
        fs::path file = path_ / name;
        fs::create_directories(file.parent_path());
        const bool existed = fs::exists(file);
        std::ofstream(file, std::ios::binary) << content;
        if (!existed) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }
    /// The whole content of a file, or nullopt when it does not exist.
    std::optional<std::string> read(const std::string& name) const { return read_file(path_ / name); }

    static std::optional<std::string> read_file(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    /// The permission bits of a file (e.g. 0600).
    static unsigned mode(const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

private:
    fs::path path_;
};

} // namespace test_support
