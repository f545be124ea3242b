/*
 * Feeds a straight target's scratch file through write() at commit, unless a write already failed.
 */
#include "platform/fs.hpp"

namespace platform {

bool ReplacementFile::copy_scratch(std::string& detail) {
    if (scratch_.empty() || error_ != 0) return true;
    std::string bytes;
    if (read_file(scratch_, bytes, detail) != FileStatus::ok) return false;
    write(bytes);
    return true;
}

} // namespace platform
