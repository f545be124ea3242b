/*
 * Turns ordered JSON values into text, on one line or indented, and reads text back with a
 * one-line error message. Both layouts recurse through the value, share one string escaper and
 * append to a single growing string. The indented form hands scalars and empty containers to the
 * one-line writer, so leaves look the same in both. A number token whose digits already match what
 * format_real would print can be copied without becoming a double. Reading is left to read_json,
 * whose byte offset is turned into a line and column here.
 */
#include "wexlib/json/write.hpp"

#include "wexlib/json/read.hpp"
#include "wexlib/text_util.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace wexlib {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out += HEX[(unit >> 12) & 0xf];
    out += HEX[(unit >> 8) & 0xf];
    out += HEX[(unit >> 4) & 0xf];
    out += HEX[unit & 0xf];
}

// Recurses once per nesting level. The separator goes in front of each item but the first, so
// empty containers come out as {} and [] and no comma is left at the end.
void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            append_json_string(out, name);
            out += ": ";
            append_value(out, member);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            append_value(out, element);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        append_json_string(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        out += format_real(value.get<double>());
        break;
    case Json::value_t::null:
    // Kinds without a JSON text of their own fall back to null. That includes a number held as
    // text by number_text_value, which is a binary value.
    case Json::value_t::discarded:
    case Json::value_t::binary:
        out += "null";
        break;
    }
}

} // namespace

// Prints in scientific form first to learn the decimal exponent, then again in fixed form if it is
// in range: 100000.0 gives 1e+05, exponent 5, then 100000, and finally 100000.0.
std::string format_real(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // The shortest digits decide the notation: positional while the decimal exponent is
    // from -4 to 15 (every amount a company books), so 100000.0 never prints as "1e+05";
    // exponent form outside that range, where positional text would be long or hard to read.
    char buffer[400];
    // Without a precision to_chars picks the fewest digits that read back as the same double. It
    // writes no terminating zero, so the text is cut at result.ptr.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    const int exponent = std::atoi(text.c_str() + text.find('e') + 1);
    if (exponent >= -4 && exponent < 16) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        text.assign(buffer, result.ptr);
    }
    // A real keeps a visible fraction, so that it never reads as a whole number.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Appends only after the last check has passed, so out is untouched whenever false is returned.
// Leading white space and a plus sign are refused, since a digit must follow the optional minus.
bool append_plain_number(std::string& out, std::string_view token) {
    while (!token.empty() &&
           (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t'))
        token.remove_suffix(1);
    const char* p = token.data();
    const char* const end = p + token.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    const char* const whole = p;
    while (p != end && *p >= '0' && *p <= '9')
        ++p;
    const std::size_t whole_digits = static_cast<std::size_t>(p - whole);
    if (whole_digits == 0 || (whole_digits > 1 && *whole == '0')) return false;
    // Eighteen nines are below 2^63, about 9.22e18, so a token of that length fits 64 bits with
    // either sign; nineteen digits may not.
    if (p == end) {
        // Within 64 bits, signed or not: the digits are the value's own.
        if (whole_digits > 18) return false;
        // An integer has no negative zero, so the sign goes here. The fraction path keeps it,
        // because format_real prints -0.0.
        if (negative && *whole == '0') {
            out += '0';
            return true;
        }
        out.append(token.data(), token.size());
        return true;
    }
    if (*p != '.') return false;
    const char* const fraction = ++p;
    while (p != end && *p >= '0' && *p <= '9')
        ++p;
    if (p == fraction || p != end) return false;
    const char* last = end; // past the last fraction digit that is not a trailing zero
    // For 12.500 last stops after the 5 and 12.5 is written; for 3.000 it comes back to fraction,
    // and one 0 is put after the point.
    while (last != fraction && last[-1] == '0')
        --last;
    std::size_t significant = static_cast<std::size_t>(last - fraction);
    if (*whole != '0') {
        significant += whole_digits;
    } else {
        // 0.000ddd: below 0.0001 format_real writes an exponent.
        const char* first = fraction;
        while (first != last && *first == '0')
            ++first;
        // Three zeros after the point are the limit: 0.00012 has exponent -4 and stays positional,
        // while 0.00001 would print as 1e-05.
        if (first != last && first - fraction > 3) return false;
        significant = static_cast<std::size_t>(last - first);
    }
    // Up to 15 significant digits a decimal survives the trip through a double and back, so
    // its shortest text is its own digits.
    if (significant > 15) return false;
    out.append(token.data(), static_cast<std::size_t>(fraction - token.data()));
    if (last == fraction)
        out += '0';
    else
        out.append(fraction, static_cast<std::size_t>(last - fraction));
    return true;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        // A run of printable ASCII without quotes or backslashes goes over as it is.
        size_t plain = i;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
               static_cast<unsigned char>(text[plain]) < 0x7f && text[plain] != '"' && text[plain] != '\\')
            ++plain;
        if (plain > i) {
            out.append(text.data() + i, plain - i);
            i = plain;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The run above stops at a printable byte only for a quote or a backslash, so what arrives
        // here needs a backslash in front.
        if (c >= 0x20 && c < 0x7f) {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        switch (c) {
        case '\b':
            out += "\\b";
            ++i;
            continue;
        case '\f':
            out += "\\f";
            ++i;
            continue;
        case '\n':
            out += "\\n";
            ++i;
            continue;
        case '\r':
            out += "\\r";
            ++i;
            continue;
        case '\t':
            out += "\\t";
            ++i;
            continue;
        default:
            break;
        }
        std::uint32_t cp = next_code_point(text, i);
        if (cp > 0xffff) {
            cp -= 0x10000;
            append_u_escape(out, 0xd800 + (cp >> 10));
            append_u_escape(out, 0xdc00 + (cp & 0x3ff));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
}

std::string to_line_json(const Json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

} // namespace wexlib

namespace wexlib {
namespace {

// Items sit one level deeper than their closing bracket: at level 0 two spaces against none. The
// opening bracket gets no padding, as the caller has already written what precedes it.
void append_indented(std::string& out, const Json& value, int level) {
    const std::string pad(static_cast<size_t>(2 * (level + 1)), ' ');
    const std::string close_pad(static_cast<size_t>(2 * level), ' ');
    if (value.is_object() && !value.empty()) {
        out += "{\n";
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first) out += ",\n";
            first = false;
            out += pad;
            append_json_string(out, name);
            out += ": ";
            append_indented(out, member, level + 1);
        }
        out += "\n" + close_pad + "}";
    } else if (value.is_array() && !value.empty()) {
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ",\n";
            first = false;
            out += pad;
            append_indented(out, element, level + 1);
        }
        out += "\n" + close_pad + "]";
    } else {
        out += to_line_json(value);
    }
}

} // namespace

bool parse_json(const std::string& text, Json& out, std::string& error) {
    JsonReadError failure;
    if (read_json(text, out, failure)) return true;
    // A syntax error's reason is "parse error at line L, column C: reason".
    std::string reason = failure.reason;
    // The position prefix is dropped because line and column are added again below. A reason that
    // does not begin with "parse error" is kept whole, even if it holds a colon.
    if (auto pos = reason.find(": "); pos != std::string::npos && reason.rfind("parse error", 0) == 0)
        reason = reason.substr(pos + 2);
    // The clamp keeps the loop below inside text if the reported position lies past its end.
    size_t offset = std::min(failure.offset, text.size());
    size_t line = 1, line_start = 0;
    for (size_t k = 0; k < offset; ++k)
        if (text[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    error = reason + ": line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1) +
            " (char " + std::to_string(offset) + ")";
    return false;
}

std::string to_indented_json(const Json& value) {
    std::string out;
    append_indented(out, value, 0);
    return out;
}

// plain marks the first byte not yet copied. Each escaped byte flushes the run before it and moves
// plain past itself; bytes from 0x7f up stay in the run unchanged.
void append_compact_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

} // namespace wexlib
