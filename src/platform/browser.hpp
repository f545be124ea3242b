#pragma once
// Opening a URL in the user's web browser, never through a shell: the URL reaches the
// browser program as its one argument. This file serves Linux and the BSDs; macOS (`open`)
// and Windows (ShellExecuteW) get files of their own.

#include <optional>
#include <string>

namespace platform {

/// Opens url in a browser and does not wait for it. When the environment variable BROWSER
/// is set and not empty, its value is a list of programs separated by ":" (each a name on
/// PATH or a path, taken as is: no words, no "%s"); they are tried in order, the first that
/// starts gets the URL, and nothing else is tried. Otherwise xdg-open is started, but only in
/// a desktop session (DISPLAY or WAYLAND_DISPLAY not empty). True when a program could be
/// started; false when none could, so the caller can show the URL to open by hand.
bool open_browser(const std::string& url);

/// The BROWSER part of open_browser, the same on every system but for the separator of the
/// list: the programs are tried in order and the first that starts gets the URL. True when
/// one started, false when none did, nullopt when BROWSER is unset or empty.
std::optional<bool> open_listed_browser(const std::string& url, char separator);

} // namespace platform
