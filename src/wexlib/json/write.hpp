#pragma once
// JSON written as text by our own rules: one line with ", " and ": " separators for records
// and reports, and the shortest round-trip text of a real number.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace wexlib {

using Json = nlohmann::ordered_json;

/// The shortest decimal text that reads back as the same double, in positional notation
/// while the decimal exponent is from -4 to 15 ("100000.0", "0.0001"), in exponent form
/// outside ("1e+16", "1e-05"); a whole-valued real keeps one decimal place ("100.0", "-0.0").
/// Non-finite values give "NaN", "Infinity" or "-Infinity".
std::string format_real(double value);

/// Appends the text a number token (trailing white space allowed) is shown as, without reading
/// it into a number: a whole number of at most 18 digits as its value's digits ("-0" as "0"),
/// a decimal fraction of at most 15 significant digits that is 0 or at least 0.0001 as
/// format_real writes its double (its digits without trailing zeros, one kept after the
/// point). False, with nothing appended, for any other token (an exponent, more digits, a
/// smaller fraction, anything not a number), which the caller reads the slow way.
bool append_plain_number(std::string& out, std::string_view token);

/// One-line JSON: members in stored order, ", " between members and elements, ": " after
/// names, short escapes for \b \f \n \r \t, every other character outside printable ASCII as
/// \uXXXX (lower-case hex, surrogate pairs above U+FFFF). Integers as integers, reals by
/// format_real. Invalid UTF-8 bytes are written as U+FFFD.
std::string to_line_json(const Json& value);

/// Appends the quoted, escaped form of a UTF-8 text to out, by the same rules.
void append_json_string(std::string& out, std::string_view text);

/// Appends a text as nlohmann's dump writes it, UTF-8 as it is: the quote, the backslash and
/// the control characters escaped (short escapes where JSON has them, else \u00xx in lower
/// case). The bytes are not checked.
void append_compact_json_string(std::string& out, std::string_view text);

} // namespace wexlib

namespace wexlib {

/// Parses text as JSON into an ordered value (member order kept). On a syntax error returns
/// false and sets error to one line: the reason, then "line L column C (char N)" with line and
/// column counted from 1 and the character offset from 0.
bool parse_json(const std::string& text, Json& out, std::string& error);

/// Indented JSON as the configuration files hold it: two spaces per level, one member per
/// line, ASCII only (\uXXXX escapes), no line break after the closing brace.
std::string to_indented_json(const Json& value);

} // namespace wexlib
