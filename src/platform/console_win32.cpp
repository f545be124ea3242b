#include "platform/console.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace platform {

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

bool write_stdout_bytes(const std::string& bytes) {
    // Binary mode, so that a PDF's line feeds are not turned into CR LF.
    std::fflush(stdout);
    const int previous = _setmode(_fileno(stdout), _O_BINARY);
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = _write(_fileno(stdout), bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (previous != -1) _setmode(_fileno(stdout), previous);
    return done == bytes.size();
}

} // namespace platform
