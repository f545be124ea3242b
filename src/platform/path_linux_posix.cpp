// The executable's own directory, read from the kernel's link for this process.
#include "platform/fs.hpp"

#include <climits>
#include <unistd.h>

namespace platform {

std::string executable_dir() {
    std::string buffer(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return "";
    buffer.resize(static_cast<size_t>(n));
    return dir_name(buffer);
}

} // namespace platform
