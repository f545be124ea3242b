#pragma once

#include <string>

namespace clipboard {

/// Replaces the clipboard's content with text; false with a one-line reason when no
/// clipboard could be written.
bool copy(const std::string& text, std::string& why);

} // namespace clipboard
