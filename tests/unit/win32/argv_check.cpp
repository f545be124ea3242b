// A child for the process tests: exits with 0 when the bytes on its standard input are,
// exactly, the UTF-8 form of its one argument as the Windows command line gives it back
// (CommandLineToArgvW); with 1 otherwise.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

int main() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words || count != 2) return 1;
    const int n = WideCharToMultiByte(CP_UTF8, 0, words[1], -1, nullptr, 0, nullptr, nullptr);
    std::string expected(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, words[1], -1, expected.data(), n, nullptr, nullptr);
    _setmode(_fileno(stdin), _O_BINARY);
    std::string input;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        input.append(buffer, got);
    return input == expected ? 0 : 1;
}
