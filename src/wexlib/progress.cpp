/*
 * Keeps named pieces of text and shows them as one terminal line through a writer the caller
 * supplies. Setting a part updates the stored list first and then draws, waits or erases; drawing
 * and erasing share a flag that tells whether the line is on the screen. A separate helper words a
 * transfer's progress for such a part.
 */
#include "wexlib/progress.hpp"

#include <algorithm>
#include <cstdio>

namespace wexlib {

namespace {

// Carriage return, then "erase to the end of the line": the line is drawn over in place.
constexpr std::string_view ERASE = "\r\x1b[K";

} // namespace

StatusLine::StatusLine(bool enabled, Writer write, std::chrono::milliseconds min_interval, Clock clock)
    : enabled_(enabled), write_(std::move(write)), min_interval_(min_interval), clock_(std::move(clock)) {}

StatusLine::~StatusLine() { erase(); }

std::string StatusLine::text() const {
    std::string out;
    for (const auto& [name, text] : parts_)
        out += (out.empty() ? "" : " | ") + text;
    return out;
}

// A text held back by the interval is already stored, so the next draw shows it; no timer brings
// it up by itself.
void StatusLine::set(const std::string& part, std::string text) {
    if (!enabled_) return;
    const bool removing = text.empty();
    const auto it = std::find_if(parts_.begin(), parts_.end(), [&](const auto& named) { return named.first == part; });
    const bool is_new = it == parts_.end();
    if (is_new && removing) return;
    if (is_new)
        parts_.emplace_back(part, std::move(text));
    else if (removing)
        parts_.erase(it);
    else
        it->second = std::move(text);
    if (parts_.empty()) {
        erase();
        return;
    }
    // A removed part must vanish at once; a changed one may wait for the next redraw.
    if (!is_new && !removing && drawn_ && clock_() - last_draw_ < min_interval_) return;
    draw();
}

void StatusLine::draw() {
    write_(std::string(ERASE) + text());
    drawn_ = true;
    last_draw_ = clock_();
}

void StatusLine::erase() {
    // The flag keeps a disabled or already erased line from writing anything, also when the
    // destructor calls this.
    if (!drawn_) return;
    write_(ERASE);
    drawn_ = false;
}

std::string transfer_progress_text(std::chrono::milliseconds elapsed, unsigned long long bytes, int attempt,
                                   int attempts) {
    char size[32];
    if (bytes < 1000)
        std::snprintf(size, sizeof size, "%llu bytes", bytes);
    else if (bytes < 1000 * 1000)
        std::snprintf(size, sizeof size, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
    // Seconds are cut, not rounded: 3999 ms and 1234567 bytes give "3 s, 1.2 MB received".
    std::string text =
        "Waiting for the service: " + std::to_string(elapsed.count() / 1000) + " s, " + size + " received";
    if (attempt > 1) text += ", retry " + std::to_string(attempt - 1) + " of " + std::to_string(attempts - 1);
    return text;
}

} // namespace wexlib
