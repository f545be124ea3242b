#pragma once
// Test support shared by the unit, end-to-end and sandbox tests: a fresh temporary directory
// with small file helpers. Portable: the unit tests are also built for Windows.

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

namespace fs = std::filesystem;

/// The whole content of a file, or nullopt when it cannot be read.
inline std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A fresh directory under the system's temporary directory, removed at the end of the test.
class TempDir {
public:
    /// Makes prefix-XXXXXX (X a random letter or digit), a name no one else held. Throws
    /// std::runtime_error when none can be made.
    explicit TempDir(const std::string& prefix = "varmo-e2e") {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix + "-";
            for (int i = 0; i < 6; ++i)
                name += letters[pick(random)];
            std::error_code ec;
            if (fs::create_directory(fs::temp_directory_path() / name, ec)) {
                path_ = fs::temp_directory_path() / name;
                fs::permissions(path_, fs::perms::owner_all); // 0700, as mkdtemp makes it
                return;
            }
        }
        throw std::runtime_error("no temporary directory under " + fs::temp_directory_path().string());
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

    static std::optional<std::string> read_file(const fs::path& file) { return test_support::read_file(file); }
    /// The permission bits of a file (e.g. 0600), or 0 when it does not exist.
    static unsigned mode(const fs::path& file) {
        std::error_code ec;
        const fs::file_status status = fs::status(file, ec);
        if (ec || !fs::exists(status)) return 0;
        return static_cast<unsigned>(status.permissions() & fs::perms::mask);
    }

private:
    fs::path path_;
};

} // namespace test_support
