#pragma once

#include <string>

namespace wexlib {

/// True when a file or a directory exists at the path.
bool exists(const std::string& name);

/// The absolute directory that holds the running program's executable file.
std::string get_application_dir();

} // namespace wexlib
