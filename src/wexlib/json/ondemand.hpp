#pragma once
// Reading JSON through simdjson's On-Demand parser, value by value, with the results of
// read_json: the readers that render an answer straight from its text (a report, a page of
// records) and read_json itself are built from these pieces. Whatever a piece cannot give
// exactly as read_json would (a number out of range, a syntax error, nesting too deep, and
// for the rendering readers a repeated name) it declines by throwing Declined; the caller then
// reads the text the slow way, which decides and words any refusal.

#include "wexlib/json/names.hpp"
#include "wexlib/json/read.hpp"

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexlib::ondemand {

namespace od = simdjson::ondemand;
using Json = nlohmann::ordered_json;

/// Thrown by every piece below for a text it leaves to the slow path.
struct Declined {};

/// A member as it is gathered before its object is built.
using Member = std::pair<std::string, Json>;

/// Moves the members [first, last) into members, in their order; a repeated name keeps its
/// first place and takes its last value. Linear in the number of members.
void take_members(Json::object_t& members, Member* first, Member* last);

/// Text written as it is made: kept whole, or held in pieces of a megabyte until
/// write_held (a reading that must show nothing until it has read all).
class Output {
public:
    enum class Mode { keep, hold };
    explicit Output(Mode mode) : mode_(mode) { start_piece(); }
    /// Holds the text as a piece once it fills one (hold mode).
    void maybe_flush() {
        if (mode_ == Mode::keep || text.size() < PIECE) return;
        hold_text();
    }
    /// Writes the held pieces and the text to out, in their order, and lets them go.
    void write_held(std::ostream& out) {
        for (std::string& piece : held_) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            piece = std::string();
        }
        held_.clear();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text = std::string();
    }
    std::string text;

private:
    // The text so far becomes a held piece, and a new piece is started.
    void hold_text() {
        held_.emplace_back(std::move(text));
        text = std::string();
        start_piece();
    }
    // Held text is kept in pieces of a megabyte: never copied as it grows, and a large
    // output is not reserved twice over.
    void start_piece() {
        if (mode_ == Mode::keep) return;
        text.reserve(PIECE + PIECE / 4);
    }

    static constexpr std::size_t PIECE = std::size_t(1) << 20;
    Mode mode_;
    std::vector<std::string> held_;
};

/// a == b, for names: most differ in their length or their first byte.
inline bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

/// Throws Declined for any simdjson error.
inline void need(simdjson::error_code error) {
    if (error) throw Declined {};
}

/// The kind of a value; Declined when simdjson cannot tell.
od::json_type type_of(od::value& value);

/// A text value, unescaped. A text without escapes and control characters is a view into the
/// answer itself (simdjson would copy it into its string buffer, about half the answer's size
/// in memory); any other is a view into the parser's buffer, valid while the document is read.
std::string_view text_of(od::value& value);

/// A member's name, unescaped, viewed like text_of's texts.
std::string_view key_of(od::field& field);

/// A number, true, false or null as read_json reads it, from its token (trailing white space
/// allowed): whole numbers within 64 bits as unsigned (signed with a minus sign), reals as
/// doubles, or under Numbers::texts reals and whole numbers beyond 64 bits as number texts.
/// False for anything else, a number beyond a double, and under Numbers::values a whole number
/// beyond 64 bits (which read_json's slow path reads as a real).
bool scalar_from_token(std::string_view token, Numbers numbers, Json& out);

/// scalar_from_token on the value's token; Declined where it gives false.
Json scalar_of(od::value& value, Numbers numbers = Numbers::values);

/// The tree of one value as read_json builds it (a repeated name keeps its first place and its
/// last value); Declined at nesting deeper than max_nesting (the value itself is at nesting).
Json tree_of(od::value value, std::size_t nesting, std::size_t max_nesting, Numbers numbers = Numbers::values);

/// Calls visit(name, value) for each member of an object value, in order; Declined for a
/// repeated name (a reader that writes as it reads cannot take the last one) unless
/// repeats_matter is false.
template <typename Visit> void each_member(od::value& object_value, Visit&& visit, bool repeats_matter = true) {
    od::object object;
    need(object_value.get_object().get(object));
    MemberNames names;
    for (auto item : object) {
        od::field field;
        need(std::move(item).get(field));
        const std::string_view name = key_of(field);
        if (repeats_matter && !names.add(name)) throw Declined {};
        od::value member = field.value();
        visit(name, member);
    }
}

/// Calls visit(element) for each element of a list value, in order.
template <typename Visit> void each_element(od::value& list_value, Visit&& visit) {
    od::array array;
    need(list_value.get_array().get(array));
    for (auto item : array) {
        od::value element;
        need(std::move(item).get(element));
        visit(element);
    }
}

/// Checks values of one document that a reader does not show, as tree_of would read them,
/// without decoding or building anything (their structure, texts and numbers), and passes
/// over them: a repeated name inside is let pass (the tree would keep it unseen). Each value
/// is one not read yet, inside an object or a list. Declined where tree_of would decline.
class Checker {
public:
    /// document: the text the parser iterates.
    explicit Checker(std::string_view document);
    /// Checks the value and passes over it.
    void check(od::value& value, std::size_t nesting, std::size_t max_nesting);
    /// check for the value of an object's member, and the members that follow it, up to the
    /// first whose name is one of shown or is written with an escape (or the end of the
    /// object): those are left to the object's iteration, which reads the comma before them
    /// next.
    void check_members(od::value& value, std::size_t nesting, std::size_t max_nesting,
                       const std::vector<std::string>& shown);

private:
    void pass_over(od::value& value, std::size_t nesting, std::size_t max_nesting,
                   const std::vector<std::string>* shown);

    std::string_view document_;
    const char* backslash_; // the first backslash at or after every text still to check, or the end
};

/// Appends the value as wexlib::to_line_json writes its tree; Declined also for a repeated
/// name (whose last value the text would need), and for a name of the outermost object (at
/// nesting 1) that refuse_outer takes.
void append_line_json(Output& out, od::value value, std::size_t nesting, std::size_t max_nesting,
                      bool (*refuse_outer)(std::string_view) = nullptr);

/// Nothing but white space follows the document's one value (read through to its end).
bool at_end(od::document& document);

} // namespace wexlib::ondemand
