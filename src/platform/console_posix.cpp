#include "platform/console.hpp"

#include "platform/signals.hpp"

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

std::vector<std::string> command_words(int argc, char** argv) {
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
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// How often a read from the terminal looks for a recorded Ctrl-C.
constexpr int SECRET_LOOK_MS = 200;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Reads up to the first line end; false when the input ends (or fails) before any byte.
// With looks, it waits in slices and gives up when Ctrl-C has been recorded.
SecretRead read_line(std::string& line, bool looks) {
    line.clear();
    bool any = false;
    for (;;) {
        if (looks) {
            if (signal_received(Signal::interrupt)) return SecretRead::interrupted;
            pollfd input {STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&input, 1, SECRET_LOOK_MS);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        }
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return any || n > 0 ? SecretRead::ok : SecretRead::end_of_input;
        line += c;
        any = true;
    }
}

} // namespace

SecretRead read_secret_line(const std::string& prompt, std::string& line) {
    termios before {};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &before) != 0) {
        const SecretRead got = read_line(line, false);
        line = trimmed(line);
        return got;
    }
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Ctrl-C is recorded, not fatal, while echo is off: the terminal must get it back. Echo
    // goes off before the prompt shows, so nothing typed after it is ever shown.
    const bool caught = catch_signal(Signal::interrupt);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    write_stderr(prompt);
    const SecretRead got = read_line(line, caught);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &before);
    if (caught) release_signal(Signal::interrupt);
    if (got == SecretRead::interrupted) write_stderr("\n");
    line = trimmed(line);
    return got;
}

} // namespace platform
