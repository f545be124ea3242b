#include "platform/browser.hpp"

#include "platform/process.hpp"
#include "platform/wide_win32.hpp"

#include <windows.h>

#include <shellapi.h>

namespace platform {

bool open_browser(const std::string& url) {
    // BROWSER lists programs as on POSIX systems, separated by ";" here, as ":" belongs to
    // a drive name ("C:\Program Files\...").
    if (const auto listed = open_listed_browser(url, ';')) return *listed;
    // Only a web address goes to the shell: "open" on anything else could start a program.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    const std::wstring wide = win32::widen(url);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

} // namespace platform
