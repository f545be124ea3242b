#pragma once
// The process's edge to its console: the words it was started with, the standard streams as
// terminals (whether they are ones) and unbuffered writes. Inside varmo every text is UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The words after the program name, in UTF-8. POSIX systems hand them over as argv; Windows
/// reads the UTF-16 command line (GetCommandLineW), as argv there holds only the ANSI code
/// page's rendering of it.
std::vector<std::string> command_words(int argc, char** argv);

/// Makes std::cout and std::cerr show UTF-8 texts as such: on Windows a stream that is a
/// console gets its texts through WriteConsoleW, while a stream redirected to a file or pipe
/// gets the UTF-8 bytes (its line breaks as CRLF, the text-mode convention). Nothing to do on
/// POSIX systems.
void attach_console_streams();

/// The line break of text files meant for the user to read (the log): "\n" on POSIX systems,
/// "\r\n" on Windows.
const char* text_line_end();

/// True when standard error is a terminal (not a file, a pipe or the null device).
bool stderr_is_terminal();
/// Writes the bytes to standard error at once, bypassing the C++ streams' buffers; a failed
/// write is ignored (there is nowhere left to report it).
void write_stderr(std::string_view text);

/// True when standard output is a terminal (a document written there would be unreadable).
bool stdout_is_terminal();
/// Makes standard output carry every later byte unchanged when it is a file or a pipe (no
/// line-end translation by the C runtime's text mode on Windows), for a format that defines
/// its own line ends. Nothing to do on POSIX systems, nor for a console.
void keep_stdout_bytes();

/// Writes bytes to standard output unchanged (no line-end translation), bypassing the C++
/// streams' buffers; false when the write fails (a closed pipe, a full disk).
bool write_stdout_bytes(const std::string& bytes);

} // namespace platform
