#pragma once
// Small text helpers shared by the clients and the settings.

#include <initializer_list>
#include <string>
#include <string_view>

namespace wexlib {

/// The pattern with its "%s" places filled by the values in order; places without a value
/// stay, values without a place are dropped.
std::string fill(std::string pattern, std::initializer_list<std::string> values);

/// The text without leading and trailing white space.
std::string trim(std::string_view text);

/// The text with the ASCII letters in lower case.
std::string to_lower(std::string_view text);

/// True when both texts are equal ignoring the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

} // namespace wexlib
