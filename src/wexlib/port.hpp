#pragma once

namespace wexlib {

/// A TCP port that the operating system reported free when probed (never 0). The port is not
/// reserved. Throws std::system_error when the socket operations fail.
int find_free_port();

} // namespace wexlib
