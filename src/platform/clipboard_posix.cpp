/*
 * Turns the session's environment variables into a list of candidate commands, then feeds the text
 * to the installed ones in order until one succeeds.
 */
#include "platform/clipboard.hpp"

#include "platform/process.hpp"

#include <vector>

namespace platform {

bool set_clipboard_text(const std::string& text, std::string& why) {
    std::string value;
    const bool wayland = get_env("WAYLAND_DISPLAY", value) && !value.empty();
    const bool x11 = get_env("DISPLAY", value) && !value.empty();
    std::vector<std::vector<std::string>> candidates;
    // When both variables are set, wl-copy is tried before the X11 programs.
    if (wayland) candidates.push_back({"wl-copy"});
    if (x11) {
        candidates.push_back({"xclip", "-selection", "clipboard", "-in"});
        candidates.push_back({"xsel", "--clipboard", "--input"});
    }
    if (candidates.empty()) {
        why = "no graphical session to hold a clipboard (neither WAYLAND_DISPLAY nor DISPLAY is set)";
        return false;
    }
    bool found = false;
    for (const auto& argv : candidates) {
        if (!program_exists(argv.front())) continue;
        found = true;
        if (run_with_input(argv, text)) return true;
        // The loop goes on, so why can hold this text even when a later candidate succeeds and
        // true is returned.
        why = argv.front() + " could not write the clipboard";
    }
    if (!found) why = "no clipboard program found (install wl-clipboard, xclip or xsel)";
    return false;
}

} // namespace platform
