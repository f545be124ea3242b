#pragma once
// The text and codec helpers of the program and the sandbox: filling "%s", trimming, case,
// HTML escaping, splitting, spaced class names, hexadecimal digits, percent-encoding and UTF-8. Each exists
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

/// True when text begins with prefix.
bool starts_with(std::string_view text, std::string_view prefix);

/// The text with &, <, >, " and (unless escape_apostrophe is false) ' written as HTML
/// character references, for page text and attribute values.
std::string html_escape(std::string_view text, bool escape_apostrophe = true);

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

/// The text as one line: each carriage return and line feed written as \x0d and \x0a (the
/// form TerminalEscaper gives the other controls), so that a text from outside cannot end a
/// console line and forge the next one.
std::string one_line(std::string_view text);

/// Text bound for a terminal with its control characters made visible, so that a text from
/// outside (a service's message, a company name) cannot move the cursor, retitle or clear the
/// terminal: each C0 control but tab and line feed as \xHH ("\x1b"), a carriage return only
/// when no line feed follows it (CR LF ends a line); each C1 control written in UTF-8 as
/// \u00HH ("\u009b"), and a lone byte 0x80 to 0x9F outside any UTF-8 sequence as \xHH. All
/// other bytes pass as they are. Text may come in pieces: a carriage return or a 0xC2 byte
/// at the end of a piece waits for the next one.
class TerminalEscaper {
public:
    /// Appends to out what text shows as.
    void escape(std::string_view text, std::string& out);
    /// Appends to out the byte still waiting, if any (at a flush or the end of the text).
    void finish(std::string& out);

private:
    unsigned char held_ = 0; // '\r' or 0xC2, waiting for the byte after it
    int continuation_ = 0;   // continuation bytes the current UTF-8 sequence still expects
};

} // namespace wexlib
