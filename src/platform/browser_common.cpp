/*
 * Cuts the BROWSER value into entries and hands them to spawn_detached until one starts.
 */
#include "platform/browser.hpp"

#include "platform/process.hpp"

namespace platform {

std::optional<bool> open_listed_browser(const std::string& url, char separator) {
    std::string browsers;
    if (!get_env("BROWSER", browsers) || browsers.empty()) return std::nullopt;
    std::size_t start = 0;
    // An empty entry, as in "a::b", is skipped; after the last entry start is size + 1, which ends
    // the loop.
    while (start <= browsers.size()) {
        std::size_t end = browsers.find(separator, start);
        if (end == std::string::npos) end = browsers.size();
        const std::string program = browsers.substr(start, end - start);
        if (!program.empty() && spawn_detached({program, url})) return true;
        start = end + 1;
    }
    return false;
}

} // namespace platform
