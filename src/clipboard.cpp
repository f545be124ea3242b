/*
 * Hands the text to the platform layer and returns its answer unchanged.
 */
#include "clipboard.hpp"

#include "platform/clipboard.hpp"

namespace clipboard {

bool copy(const std::string& text, std::string& why) { return platform::set_clipboard_text(text, why); }

} // namespace clipboard
