#include "platform/console.hpp"

#include "platform/signals.hpp"
#include "platform/wide_win32.hpp"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <streambuf>

namespace platform {

namespace {

// A stream buffer that hands its UTF-8 text to a console as UTF-16. A sequence cut by a
// flush waits for its remaining bytes.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type ch) override {
        if (!flush_complete()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }

    int sync() override { return flush_complete() ? 0 : -1; }

private:
    // Writes everything up to the last complete UTF-8 sequence and keeps the rest.
    bool flush_complete() {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        std::size_t end = size;
        // Back up over a sequence whose lead byte announces more bytes than are there.
        for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const unsigned char c = static_cast<unsigned char>(buffer_[size - back]);
            if ((c & 0xC0) == 0x80) continue;
            const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (need > back) end = size - back;
            break;
        }
        bool ok = true;
        if (end > 0) {
            const std::wstring text = win32::widen(std::string_view(buffer_, end));
            DWORD written = 0;
            ok = WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
        }
        const std::size_t rest = size - end;
        for (std::size_t i = 0; i < rest; ++i)
            buffer_[i] = buffer_[end + i];
        setp(buffer_, buffer_ + sizeof buffer_);
        pbump(static_cast<int>(rest));
        return ok;
    }

    HANDLE console_;
    char buffer_[4096] = {};
};

void attach(DWORD which, std::ostream& stream) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return;
    // Lives as long as the process: the streams are used until its very end.
    static ConsoleBuffer* buffers[2] = {nullptr, nullptr};
    ConsoleBuffer*& slot = buffers[which == STD_OUTPUT_HANDLE ? 0 : 1];
    if (!slot) slot = new ConsoleBuffer(handle);
    stream.flush();
    stream.rdbuf(slot);
}

bool is_console(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Writes bytes as they are to a standard handle (no text-mode translation).
bool write_handle(DWORD which, std::string_view bytes) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

std::vector<std::string> command_words(int, char**) {
    std::vector<std::string> words;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return words;
    for (int i = 1; i < count; ++i)
        words.push_back(win32::narrow(wide[i]));
    LocalFree(wide);
    return words;
}

void attach_console_streams() {
    attach(STD_OUTPUT_HANDLE, std::cout);
    attach(STD_ERROR_HANDLE, std::cerr);
}

const char* text_line_end() { return "\r\n"; }

bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

void write_stderr(std::string_view text) {
    std::cerr.flush();
    if (is_console(STD_ERROR_HANDLE)) {
        const std::wstring wide = win32::widen(text);
        DWORD written = 0;
        WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    write_handle(STD_ERROR_HANDLE, text);
}

bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

void keep_stdout_bytes() {
    std::cout.flush();
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool write_stdout_bytes(const std::string& bytes) {
    // Past the C runtime, whose text mode would turn a PDF's line feeds into CR LF.
    std::cout.flush();
    std::fflush(stdout);
    return write_handle(STD_OUTPUT_HANDLE, bytes);
}

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The first line of a pipe or file, read a byte at a time so nothing past it is taken.
SecretRead read_piped_line(HANDLE input, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0)
            return line.empty() ? SecretRead::end_of_input : SecretRead::ok;
        if (c == '\n') return SecretRead::ok;
        line += c;
    }
}

} // namespace

SecretRead read_secret_line(const std::string& prompt, std::string& line) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD before = 0;
    if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &before)) {
        const SecretRead got = read_piped_line(input, line);
        line = trimmed(line);
        return got;
    }
    // Ctrl-C is recorded, not fatal, while echo is off: the console must get it back. Echo
    // goes off before the prompt shows, so nothing typed after it is ever shown.
    const bool caught = catch_signal(Signal::interrupt);
    SetConsoleMode(input,
                   (before | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    write_stderr(prompt);
    std::wstring wide;
    SecretRead result = SecretRead::ok;
    for (;;) {
        wchar_t buffer[256];
        DWORD got = 0;
        const BOOL read = ReadConsoleW(input, buffer, 256, &got, nullptr);
        if (caught && signal_received(Signal::interrupt)) {
            result = SecretRead::interrupted;
            break;
        }
        if (!read || got == 0) {
            result = wide.empty() ? SecretRead::end_of_input : SecretRead::ok;
            break;
        }
        wide.append(buffer, got);
        if (wide.find(L'\n') != std::wstring::npos) break;
    }
    SetConsoleMode(input, before);
    if (caught) release_signal(Signal::interrupt);
    write_stderr("\n");
    line = trimmed(win32::narrow(wide.substr(0, wide.find(L'\n'))));
    return result;
}

} // namespace platform
