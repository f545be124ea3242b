/*
 * Reads and replaces one named file through the platform layer and turns its status codes into
 * error texts. Each operation makes a single platform call: ok gives the content or true, and
 * another status leaves one text on the object's error list and gives nullopt or false. The read
 * limit and the owner-only setting go along with that call, so they must be set before it.
 */
#include "wexlib/file.hpp"

#include "platform/fs.hpp"

namespace wexlib {

std::optional<std::string> File::read() {
    std::string content, detail;
    // Cleared on each read, so the flag speaks of the latest one only.
    too_large_ = false;
    switch (platform::read_file(filename_, content, detail, read_limit_, regular_only_)) {
    case platform::FileStatus::ok:
        return content;
    case platform::FileStatus::not_found:
        add_error("File not found: " + filename_);
        break;
    case platform::FileStatus::is_directory:
        add_error("Could not read file " + filename_ + ": it is a directory");
        break;
    case platform::FileStatus::permission_denied:
        add_error("Could not read file " + filename_ + ": permission denied");
        break;
    case platform::FileStatus::not_regular:
        add_error("Could not read file " + filename_ + ": it is not a regular file");
        break;
    case platform::FileStatus::too_large:
        too_large_ = true;
        add_error("Could not read file " + filename_ + ": it is larger than " + size_text(read_limit_));
        break;
    default:
        // The platform's detail text is used just for statuses without a wording of their own.
        add_error("Could not read file " + filename_ + ": " + detail);
        break;
    }
    return std::nullopt;
}

std::string size_text(std::size_t bytes) {
    // A unit is used only when it divides the size exactly, largest first, so the text is never
    // rounded: 1048576 gives "1 MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
    if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool File::write(const std::string& contents) { return write_bytes(contents); }

bool File::write_bytes(const std::string& contents) {
    std::string detail;
    switch (platform::replace_file(filename_, contents, owner_only_, detail)) {
    case platform::FileStatus::ok:
        return true;
    case platform::FileStatus::permission_denied:
        add_error("Write prite error for " + filename_);
        break;
    case platform::FileStatus::missing_directory:
    case platform::FileStatus::not_found:
        add_error("Could not write file error for " + filename_);
        break;
    case platform::FileStatus::is_directory:
        add_error("Could not write file " + filename_ + ": it is a directory");
        break;
    default:
        add_error("Could not write file " + filename_ + ": " + detail);
        break;
    }
    return false;
}

} // namespace wexlib
