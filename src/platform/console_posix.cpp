/*
 * Works on the file descriptors directly; both writers loop because one write call may take only
 * part of the bytes.
 */
#include "platform/console.hpp"

#include <cerrno>
#include <unistd.h>

namespace platform {

std::vector<std::string> command_words(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and argv + 1 would lie past the end of the
    // range.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void attach_console_streams() {}

const char* text_line_end() { return "\n"; }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

void keep_stdout_bytes() {}

bool write_stdout_bytes(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // If 4096 of 10000 bytes were taken, the next call starts at offset 4096 with 5904 left.
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace platform
