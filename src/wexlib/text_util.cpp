#include "wexlib/text_util.hpp"

#include <cctype>

namespace wexlib {

std::string fill(std::string pattern, std::initializer_list<std::string> values) {
    size_t pos = 0;
    for (const std::string& value : values) {
        pos = pattern.find("%s", pos);
        if (pos == std::string::npos) break;
        pattern.replace(pos, 2, value);
        pos += value.size();
    }
    return pattern;
}

std::string trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

} // namespace wexlib
