/*
 * Hands the free port probe to the platform layer unchanged.
 */
#include "wexlib/port.hpp"

#include "platform/net.hpp"

namespace wexlib {

int find_free_port() { return platform::probe_free_port(); }

} // namespace wexlib
