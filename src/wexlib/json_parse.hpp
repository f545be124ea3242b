#pragma once
// Parsing of the service's answers, which reach tens of megabytes (a year's report of a busy
// company). nlohmann's own parser inserts every member into its object as it reads it; an
// ordered object is a vector whose element type cannot be moved without a copy of its key, so
// each growth of the vector copies every member read so far, whole subtrees included, and the
// copies repeat at every level of nesting; its lexer also keeps every byte twice. Here each
// object and list is built once, at its final size, from the members gathered on one shared
// stack, by a single-pass reader; what that reader does not take goes to the library's parser.

#include <nlohmann/json.hpp>
#include <string>

namespace wexlib {

/// Parses text as one JSON value into out, with the result of nlohmann::ordered_json::parse:
/// members in the order of the text, a repeated name kept in its first place with its last
/// value, integers and reals as read. Returns false, leaving out unspecified, when the text is
/// not exactly one JSON value (syntax error, trailing text, empty text).
bool parse_json_value(const std::string& text, nlohmann::ordered_json& out);

/// The single-pass reader that parse_json_value tries first, alone: the same value for the
/// texts it takes; false for every invalid text and also for valid ones it leaves to the
/// library's parser (a byte-order mark, deep nesting, a number out of range).
bool parse_json_fast(const std::string& text, nlohmann::ordered_json& out);

} // namespace wexlib
