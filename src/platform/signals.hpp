#pragma once
// Catching the interactive interrupt (Ctrl-C, SIGINT) and SIGTERM. The handlers only set
// lock-free atomic flags (and wake a sleeper); whoever waits looks at the flags and decides
// what a recorded signal means.

#include <string>

namespace platform {

/// The two signals varmo may catch.
enum class Signal { interrupt, terminate };

/// Installs the recording handler for the signal (SIGINT or SIGTERM) and clears an earlier
/// record of it. False when the operating system refuses; the signal then keeps its handling.
bool catch_signal(Signal signal);

/// Gives the signal back the handling it had before catch_signal (normally: ending the
/// process); harmless when it is not caught. The record stays.
void release_signal(Signal signal);

/// True when the signal has arrived since it was caught or last cleared.
bool signal_received(Signal signal);

/// Forgets a recorded signal.
void clear_signal(Signal signal);

/// Pauses for up to milliseconds, returning at once when a caught signal is or becomes
/// recorded, whichever thread it was delivered to. True when a record ended the pause early.
bool sleep_unless_signalled(int milliseconds);

/// Names the one file (a temporary file being written) to remove when SIGINT or SIGTERM (on
/// Windows a console's Ctrl-C, Ctrl-Break or close) ends the process while it is named; the
/// signal then ends the process as it would have. Only a signal left at its default handling
/// is taken, so a caught signal keeps its meaning. An empty path names none.
void remove_on_signal(const std::string& path);

} // namespace platform
