#include "platform/browser.hpp"

#include "platform/process.hpp"
#include "platform/wide_win32.hpp"

#include <windows.h>

#include <shellapi.h>

namespace platform {

bool open_browser(const std::string& url) {
    // BROWSER lists programs as on POSIX systems, separated by ";" here, as ":" belongs to
    // a drive name ("C:\Program Files\...").
    std::string browsers;
    if (get_env("BROWSER", browsers) && !browsers.empty()) {
        std::size_t start = 0;
        while (start <= browsers.size()) {
            std::size_t end = browsers.find(';', start);
            if (end == std::string::npos) end = browsers.size();
            const std::string program = browsers.substr(start, end - start);
            if (!program.empty() && spawn_detached({program, url})) return true;
            start = end + 1;
        }
        return false;
    }
    // Only a web address goes to the shell: "open" on anything else could start a program.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    const std::wstring wide = win32::widen(url);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

} // namespace platform
