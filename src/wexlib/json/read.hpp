#pragma once
// Parsing of the service's answers, which reach tens of megabytes (a year's report of a busy
// company). nlohmann's own parser inserts every member into its object as it reads it; an
// ordered object is a vector whose element type cannot be moved without a copy of its key, so
// each growth of the vector copies every member read so far, whole subtrees included, and the
// copies repeat at every level of nesting; its lexer also keeps every byte twice. Here the text
// is read by simdjson, and each object and list is built once, at its final size, from the
// members gathered on one shared stack; what simdjson's reading does not take (every refusal
// among them) goes to nlohmann's parser, whose messages say where a text went wrong.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace wexlib {

/// The deepest nesting of lists and objects in any JSON text varmo reads (arguments, files,
/// answers): a deeper document is refused as a syntax error, so that no later walk over a
/// value (copy, output, comparison) can exhaust the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

/// How numbers are read. `values` gives the library's numbers (integers, and reals as
/// doubles). `texts` keeps every real, and every integer outside 64 bits, as the text the
/// answer holds, digit for digit, in a number-text value (below), for output that must show
/// amounts exactly as the service sent them; integers within 64 bits stay integers. A number
/// beyond a double is refused either way.
enum class Numbers { values, texts };

/// Why a text was refused: the library's reason ("parse error at line L, column C: ..." for a
/// syntax error, "number overflow parsing '1e400'" for a number beyond a double) and the offset
/// (from 0) of the character where reading stopped.
struct JsonReadError {
    std::string reason;
    std::size_t offset = 0;
};

/// The one entry of every JSON read: parses text as one JSON value into out, as
/// parse_json_value does, and refuses nesting deeper than MAX_JSON_DEPTH. An object of n
/// members is built in time linear in n. On failure out is null and error says why.
bool read_json(const std::string& text, nlohmann::ordered_json& out, JsonReadError& error,
               Numbers numbers = Numbers::values);

/// Parses text as one JSON value into out, with the result of nlohmann::ordered_json::parse:
/// members in the order of the text, a repeated name kept in its first place with its last
/// value, integers and reals as read. Returns false, leaving out unspecified, when the text is
/// not exactly one JSON value (syntax error, trailing text, empty text, a number beyond a
/// double, nesting deeper than MAX_JSON_DEPTH).
bool parse_json_value(const std::string& text, nlohmann::ordered_json& out, Numbers numbers = Numbers::values);

/// The simdjson reading that parse_json_value tries first, alone: the same value for the
/// texts it takes; false for every invalid text and also for valid ones it leaves to
/// nlohmann's parser (a byte-order mark, deep nesting, a number out of range).
bool parse_json_fast(const std::string& text, nlohmann::ordered_json& out, Numbers numbers = Numbers::values);

/// A number kept as its text: ordered_json has no member for a number's spelling, so the text
/// rides in a binary value of this subtype, which no JSON text can produce otherwise.
inline constexpr std::uint64_t NUMBER_TEXT_SUBTYPE = 0x4e;

/// The number-text value of text (which must be a JSON number).
nlohmann::ordered_json number_text_value(std::string_view text);
/// True for a value made by number_text_value.
bool is_number_text(const nlohmann::ordered_json& value);
/// The text of a number-text value; empty for any other value.
std::string number_text(const nlohmann::ordered_json& value);

} // namespace wexlib
