#pragma once
// Opening a URL in the user's web browser, never through a shell: the URL reaches the
// browser program as its one argument. This file serves Linux and the BSDs; macOS (`open`)
// and Windows (ShellExecuteW) get files of their own.

#include <string>

namespace platform {

/// Opens url in a browser and does not wait for it. When the environment variable BROWSER
/// is set and not empty, its value is a list of programs separated by ":" (each a name on
/// PATH or a path, taken as is: no words, no "%s"); they are tried in order, the first that
/// starts gets the URL, and nothing else is tried. Otherwise xdg-open is started, but only in
/// a desktop session (DISPLAY or WAYLAND_DISPLAY not empty). True when a program could be
/// started; false when none could, so the caller can show the URL to open by hand.
bool open_browser(const std::string& url);

} // namespace platform
