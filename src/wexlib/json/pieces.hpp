#pragma once
// Reading one JSON text in a single pass, without building its tree, for the readers that
// render a large answer straight from its text (a report). The reader takes exactly the texts
// read_json takes, with the same values; whatever it cannot give that surely (a byte-order
// mark, a lone surrogate, a number out of range, any syntax error) it declines by throwing
// ondemand::Declined, and the caller reads the whole text the slow way, which decides and
// words any refusal.

#include "wexlib/json/names.hpp"
#include "wexlib/json/ondemand.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace wexlib::pieces {

using ondemand::Declined;
using Json = nlohmann::ordered_json;

/// A JSON reader over one whole text. Each reading call consumes one value (or a part of
/// one) and throws Declined where the text is not what read_json would read the same way.
class PieceReader {
public:
    /// Reads text, which must stay valid while the reader is used.
    explicit PieceReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    /// The first character of the next token past white space, not consumed; '\0' at the end
    /// of the text (a NUL byte in the text is declined).
    char peek() {
        while (p_ != end_) {
            const char c = *p_;
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
                if (c == '\0') throw Declined {};
                return c;
            }
            ++p_;
        }
        return '\0';
    }
    /// Consumes c, the next token's first character; Declined for any other.
    void take(char c) {
        if (peek() != c) throw Declined {};
        ++p_;
    }
    /// Consumes a text value (the next token must be one), appending it unescaped to out.
    /// Returns true when the text had no escape and only printable ASCII (so its JSON form
    /// is out's addition within quotes).
    bool text(std::string& out) {
        take('"');
        return text_rest(&out);
    }
    /// Consumes a text value, keeping nothing.
    void skip_text() {
        take('"');
        text_rest(nullptr);
    }
    /// Consumes a number, true, false or null, read as read_json reads it (Numbers::values).
    Json scalar();
    /// Consumes any value, building its tree as read_json does (a repeated name keeps its
    /// first place and its last value); the value itself is at nesting, deeper is declined.
    Json tree(std::size_t nesting, std::size_t max_nesting);
    /// Consumes any value, checking it as tree would without building it.
    void check(std::size_t nesting, std::size_t max_nesting);

    /// Calls visit(name) for each member of the object that comes next, in order, with the
    /// reader just before the member's value, which visit must consume; name is valid until
    /// visit reads on. Declined for a repeated name unless repeats_matter is false.
    template <typename Visit> void each_member(Visit&& visit, bool repeats_matter = true) {
        take('{');
        if (peek() == '}') {
            ++p_;
            return;
        }
        MemberNames names;
        members(names, visit, repeats_matter);
    }
    /// each_member for the rest of an object whose first member, of that name, was read.
    template <typename Visit> void rest_of_members(std::string_view first_name, Visit&& visit) {
        MemberNames names;
        names.add(first_name);
        const char c = peek();
        if (c != ',' && c != '}') throw Declined {};
        ++p_;
        if (c == ',') members(names, visit, true);
    }
    /// Calls visit() for each element of the list that comes next, which visit must consume.
    template <typename Visit> void each_element(Visit&& visit) {
        take('[');
        if (peek() == ']') {
            ++p_;
            return;
        }
        for (;;) {
            visit();
            const char c = peek();
            if (c != ',' && c != ']') throw Declined {};
            ++p_;
            if (c == ']') return;
        }
    }
    /// Consumes literal when the text goes on with exactly it (no white space inside); false, consuming nothing,
    /// otherwise. For the shapes a text nearly always has, read faster than token by token.
    bool opens_with(std::string_view literal) {
        if (static_cast<std::size_t>(end_ - p_) < literal.size() ||
            std::memcmp(p_, literal.data(), literal.size()) != 0)
            return false;
        p_ += literal.size();
        return true;
    }
    /// The same for a literal written out, compared in place at its known length.
    template <std::size_t N> bool opens_with(const char (&literal)[N]) {
        constexpr std::size_t size = N - 1;
        if (static_cast<std::size_t>(end_ - p_) < size || std::memcmp(p_, literal, size) != 0) return false;
        p_ += size;
        return true;
    }
    /// The rest of a text value whose opening quote was consumed (by opens_with), as text.
    bool rest_of_text(std::string& out) { return text_rest(&out); }
    /// When the rest of a text value whose opening quote was consumed is plain (as text tells),
    /// consumes it with its closing quote and views it in
    /// plain; false, consuming nothing, otherwise.
    bool rest_of_plain_text(std::string_view& plain);
    /// True when the name visit was last given was plain: its JSON form is itself in quotes.
    bool name_was_plain() const { return name_plain_; }

private:
    template <typename Visit> void members(MemberNames& names, Visit& visit, bool repeats_matter) {
        std::string spare;
        for (;;) {
            const std::string_view name = member_name(spare);
            if (repeats_matter && !names.add(name)) throw Declined {};
            visit(name);
            const char c = peek();
            if (c != ',' && c != '}') throw Declined {};
            ++p_;
            if (c == '}') return;
        }
    }

    // A member's name, unescaped, and the colon after it: a view into the text when it is
    // plain, else into spare.
    std::string_view member_name(std::string& spare);

    // The next byte, within a token; Declined at the end of the text.
    unsigned char byte() {
        if (p_ == end_) throw Declined {};
        return static_cast<unsigned char>(*p_++);
    }
    bool text_rest(std::string* out);
    void escape(std::string* out);
    void multibyte(unsigned char lead, std::string* out);

    const char* p_ = nullptr;
    const char* end_ = nullptr;
    std::string token_;
    bool name_plain_ = false;
};

} // namespace wexlib::pieces
