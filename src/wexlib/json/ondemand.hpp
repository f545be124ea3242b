#pragma once
// Reading JSON through simdjson's On-Demand parser, value by value, with the results of
// read_json: the readers that render an answer straight from its text (a report, a page of
// records) and read_json itself are built from these pieces. Whatever a piece cannot give
// exactly as read_json would (a number out of range, a syntax error, nesting too deep, and
// for the rendering readers a repeated name) it declines by throwing Declined; the caller then
// reads the text the slow way, which decides and words any refusal.

#include "wexlib/json/names.hpp"
#include "wexlib/json/read.hpp"

#include "platform/process.hpp"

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

/// Text written as it is made: kept whole, or held in pieces of several megabytes until
/// write_held (a reading that must show nothing until it has read all).
class Output {
public:
    enum class Mode { keep, hold };
    explicit Output(Mode mode) : mode_(mode) { start_piece(); }
    /// Holds the text as a piece once it fills one (hold mode).
    void maybe_flush() {
        if (mode_ == Mode::keep || text.size() < (text.capacity() < HELD_PIECE ? PIECE : HELD_PIECE)) return;
        hold_text();
    }
    /// Holds piece, which owner keeps, as it is after the text so far (hold mode), without a
    /// copy.
    void hold(std::string_view piece, std::shared_ptr<const void> owner) {
        if (text.size() >= PIECE) {
            hold_text();
        } else if (!text.empty()) {
            // Text short of a piece is copied, and its piece, already in memory, is written on
            // (a piece started at every hold would leave most of each untouched but reserved).
            held_.emplace_back(std::string(text));
            text.clear();
        }
        held_.emplace_back(piece, std::move(owner));
    }
    /// Writes the held pieces and the text to out, in their order, and lets them go.
    void write_held(std::ostream& out) {
        for (Held& piece : held_) {
            const std::string_view shown = piece.owner ? piece.view : std::string_view(piece.text);
            out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
            piece = Held();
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
    // Held text is kept in larger pieces, each on large pages where the system has them:
    // tens of megabytes of it are first touched while the answer is read. The first is small,
    // for a reading whose text mostly comes in pieces of its own.
    void start_piece() {
        if (mode_ == Mode::keep) return;
        if (held_.empty()) {
            text.reserve(PIECE + PIECE / 4);
            return;
        }
        text.reserve(HELD_PIECE + PIECE);
        platform::prefer_large_pages(text.data(), text.capacity());
    }

    static constexpr std::size_t PIECE = std::size_t(1) << 20;
    static constexpr std::size_t HELD_PIECE = std::size_t(8) << 20;
    // A held piece: its own text, or a view of text its owner keeps.
    struct Held {
        Held() = default;
        explicit Held(std::string&& own) : text(std::move(own)) {}
        Held(std::string_view kept, std::shared_ptr<const void> keeper) : view(kept), owner(std::move(keeper)) {}
        std::string text;
        std::string_view view;
        std::shared_ptr<const void> owner;
    };
    Mode mode_;
    std::vector<Held> held_;
};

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

/// Checks one value as tree_of would read it, without decoding or building anything (its
/// structure, texts and numbers): for a value that is not shown, so a repeated name inside it
/// is let pass (the tree would keep it unseen). Declined where tree_of would decline.
void check(od::value value, std::size_t nesting, std::size_t max_nesting);

/// Appends the value as wexlib::to_line_json writes its tree; Declined also for a repeated
/// name (whose last value the text would need), and for a name of the outermost object (at
/// nesting 1) that refuse_outer takes.
void append_line_json(Output& out, od::value value, std::size_t nesting, std::size_t max_nesting,
                      bool (*refuse_outer)(std::string_view) = nullptr);

/// Nothing but white space follows the document's one value (read through to its end).
bool at_end(od::document& document);

} // namespace wexlib::ondemand
