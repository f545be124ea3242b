/*
 * Builds the UTF-16 text, copies it into a global memory block and gives that block to the
 * clipboard. The system owns the block once SetClipboardData succeeds, so the failure paths after
 * the copy free it here.
 */
#include "platform/clipboard.hpp"

#include "platform/wide_win32.hpp"

#include <windows.h>

#include <cstring>

namespace platform {

bool set_clipboard_text(const std::string& text, std::string& why) {
    // Text on the Windows clipboard ends its lines with CRLF.
    std::wstring wide;
    for (wchar_t c : win32::widen(text)) {
        // A line feed that already follows a carriage return gets no second one: "a\nb\r\n"
        // becomes "a\r\nb\r\n".
        if (c == L'\n' && (wide.empty() || wide.back() != L'\r')) wide += L'\r';
        wide += c;
    }
    // The extra character is the terminating null that CF_UNICODETEXT requires.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (!memory) {
        why = win32::error_text(GetLastError());
        return false;
    }
    void* target = GlobalLock(memory);
    std::memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // Another program may hold the clipboard for a moment.
    bool opened = false;
    // Ten tries with 20 ms pauses.
    for (int attempt = 0; attempt < 10 && !(opened = OpenClipboard(nullptr)); ++attempt)
        Sleep(20);
    if (!opened) {
        why = "the clipboard is held by another program (" + win32::error_text(GetLastError()) + ")";
        GlobalFree(memory);
        return false;
    }
    const bool ok = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!ok) {
        why = "the clipboard could not be written (" + win32::error_text(GetLastError()) + ")";
        GlobalFree(memory);
    }
    CloseClipboard();
    return ok;
}

} // namespace platform
