/*
 * Passes both path questions straight to the platform layer, adding nothing.
 */
#include "wexlib/path.hpp"

#include "platform/fs.hpp"

namespace wexlib {

bool exists(const std::string& name) { return platform::exists(name); }

std::string get_application_dir() { return platform::executable_dir(); }

} // namespace wexlib
