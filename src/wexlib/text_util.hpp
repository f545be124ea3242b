#pragma once
// The text and codec helpers of the program and the sandbox: filling "%s", trimming, case,
// splitting, spaced class names, hexadecimal digits, percent-encoding and UTF-8. Each exists
// once, here.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

/// The parts of text between the separators, empty parts kept: "a//b/" gives a, "", b, "";
/// "" gives one empty part.
std::vector<std::string> split(std::string_view text, char separator);

/// A class name as words: one space before each capital A to Z, then one space dropped from
/// the very start ("ProfitAndLoss" gives "Profit And Loss").
std::string spaced_name(std::string_view name);

/// The value of a hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);

/// The text with every byte but the letters, digits and "-._~" (and the characters of
/// also_keep) written as %XX in upper-case hexadecimal.
std::string percent_encode(std::string_view text, std::string_view also_keep = {});

/// A form value decoded: "+" as a space, each %XX (two hexadecimal digits) as its byte, any
/// other "%" kept as it is. The bytes need not be UTF-8.
std::string form_decode(std::string_view text);

/// Appends the UTF-8 form of a code point (at most U+10FFFF) to out.
void append_utf8(std::string& out, std::uint32_t code_point);

/// The length (1 to 4) of the well-formed UTF-8 sequence at text[pos], or 0 when the bytes
/// there do not form one (overlong forms, surrogates, code points above U+10FFFF, a cut-off
/// sequence). pos must be inside text.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

/// For bytes at text[pos] that do not form a well-formed sequence: how many of them make up
/// the maximal ill-formed subsequence that one U+FFFD replaces (at least 1), as the Unicode
/// standard recommends.
std::size_t utf8_maximal_subpart(std::string_view text, std::size_t pos);

/// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// The code point of the well-formed sequence at text[pos], advancing pos past it; U+FFFD and
/// pos advanced by one byte when the bytes there do not form one.
std::uint32_t next_code_point(std::string_view text, std::size_t& pos);

/// The bytes with each maximal ill-formed subsequence replaced by one U+FFFD.
std::string utf8_or_replacement(std::string_view bytes);

} // namespace wexlib
