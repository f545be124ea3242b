#include "platform/browser.hpp"

#include "platform/process.hpp"

namespace platform {

bool open_browser(const std::string& url) {
    std::string browsers;
    if (get_env("BROWSER", browsers) && !browsers.empty()) {
        std::size_t start = 0;
        while (start <= browsers.size()) {
            std::size_t end = browsers.find(':', start);
            if (end == std::string::npos) end = browsers.size();
            const std::string program = browsers.substr(start, end - start);
            if (!program.empty() && spawn_detached({program, url})) return true;
            start = end + 1;
        }
        return false;
    }
    // Without a desktop session (a machine reached over SSH) xdg-open can only fail, and a
    // text-mode browser it might pick has no terminal here, as its streams are the null device.
    std::string x11, wayland;
    get_env("DISPLAY", x11);
    get_env("WAYLAND_DISPLAY", wayland);
    if (x11.empty() && wayland.empty()) return false;
    return spawn_detached({"xdg-open", url});
}

} // namespace platform
