#pragma once

#include <string>

namespace platform {

/// Replaces the system clipboard's content with a plain UTF-8 text. Linux and the BSDs use
/// wl-copy, xclip or xsel (whichever fits the session and is installed), fed through a pipe.
/// False with a one-line reason in why when no clipboard could be written.
bool set_clipboard_text(const std::string& text, std::string& why);

} // namespace platform
