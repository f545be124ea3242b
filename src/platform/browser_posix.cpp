#include "platform/browser.hpp"

#include "platform/process.hpp"

namespace platform {

bool open_browser(const std::string& url) {
    if (const auto listed = open_listed_browser(url, ':')) return *listed;
    // Without a desktop session (a machine reached over SSH) xdg-open can only fail, and a
    // text-mode browser it might pick has no terminal here, as its streams are the null device.
    std::string x11, wayland;
    get_env("DISPLAY", x11);
    get_env("WAYLAND_DISPLAY", wayland);
    if (x11.empty() && wayland.empty()) return false;
    return spawn_detached({"xdg-open", url});
}

} // namespace platform
