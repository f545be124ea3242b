#pragma once
// The status line: one line of progress on a terminal's standard error (a request's elapsed
// time and bytes, a count of records), redrawn in place and erased when the work is done.
// Several sources may show at once; each owns one named part of the line.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexlib {

class StatusLine {
public:
    using Writer = std::function<void(std::string_view)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// A line that draws through write, or never when enabled is false (standard error is no
    /// terminal). Redraws come at most every min_interval, except the first draw of a part.
    StatusLine(
        bool enabled, Writer write, std::chrono::milliseconds min_interval = std::chrono::milliseconds(100),
        Clock clock = [] { return std::chrono::steady_clock::now(); });
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    /// Sets the text of one part (parts show in the order first set, joined by " | ") and
    /// redraws; an empty text removes the part, and the line is erased when no part is left.
    void set(const std::string& part, std::string text);
    /// Erases the line from the terminal if it is drawn (the parts stay and show again at the
    /// next set). Call before writing anything else to standard error.
    void erase();

    bool enabled() const { return enabled_; }
    /// The text the line would show now ("" when no part is set).
    std::string text() const;

private:
    void draw();

    bool enabled_;
    Writer write_;
    std::chrono::milliseconds min_interval_;
    Clock clock_;
    std::vector<std::pair<std::string, std::string>> parts_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_draw_ {};
};

/// "3 s, 1.2 MB received": a request's progress as the status line shows it, with ", retry 2
/// of 3" for its third attempt of four.
std::string transfer_progress_text(std::chrono::milliseconds elapsed, unsigned long long bytes, int attempt = 1,
                                   int attempts = 1);

} // namespace wexlib
