#pragma once

#include <string>

namespace wexlib {

/// A random (version 4) UUID in its 36-character lower-case text form, from OpenSSL's secure
/// random source. Throws std::runtime_error when the random source fails.
std::string new_uuid();

} // namespace wexlib
