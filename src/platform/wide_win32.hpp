#pragma once
// Conversions at the Windows API edge: varmo holds every text as UTF-8, the wide (W) calls
// take and give UTF-16. Only the _win32.cpp files include this header.

#include <string>
#include <string_view>

namespace platform::win32 {

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);

/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

/// The system's one-line text for a Win32 or Winsock error code, without the final period
/// and line break.
std::string error_text(unsigned long code);

} // namespace platform::win32
