/*
 * Moves one cursor forward through a JSON text, and each reading call consumes what stands under
 * it. Text is taken in plain runs, with a slower path for the byte that ends a run. tree and check
 * recurse through each_member and each_element, whose callbacks share the cursor and must leave it
 * just past the value they were given. Declined can be thrown midway, with the cursor moved and an
 * output string partly filled, so reading cannot resume after it.
 */
#include "wexlib/json/pieces.hpp"

#include "wexlib/json/plain.hpp"
#include "wexlib/text_util.hpp"

#include <algorithm>
#include <vector>

namespace wexlib::pieces {
namespace {

// The characters of a number, true, false or null token, and of what a broken one runs into.
bool in_token(char c) {
    // Letters of every kind are let in so that 12abc reaches scalar_from_token whole, not as 12
    // with abc left behind.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
           c == '.';
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw Declined {};
}

} // namespace

// Leaves the cursor past the colon. The result views either the text or spare, and the next name
// overwrites spare.
std::string_view PieceReader::member_name(std::string& spare) {
    take('"');
    const char* const start = p_;
    p_ = plain_run(p_, end_);
    name_plain_ = p_ != end_ && *p_ == '"';
    if (name_plain_) {
        const std::string_view name(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        // The colon most often follows at once: the name stays a view.
        if (p_ != end_ && *p_ == ':') {
            ++p_;
            return name;
        }
        // Something other than a colon comes next: take below skips white space before it and
        // declines anything else.
        spare.assign(name);
    } else {
        // assign drops the previous name before text_rest appends. The byte that stopped the run
        // is not a quote, so text_rest returns false or throws.
        spare.assign(start, static_cast<std::size_t>(p_ - start));
        name_plain_ = text_rest(&spare);
    }
    take(':');
    return spare;
}

// The cursor moves only on success, so after false the caller can still read the same text with
// rest_of_text.
bool PieceReader::rest_of_plain_text(std::string_view& plain) {
    const char* const stop = plain_run(p_, end_);
    if (stop == end_ || *stop != '"') return false;
    plain = std::string_view(p_, static_cast<std::size_t>(stop - p_));
    p_ = stop + 1;
    return true;
}

// Copies a run, then handles the byte that stopped it, until the closing quote. The result is true
// only when that quote was the first stop. A null out runs the same checks and stores nothing.
bool PieceReader::text_rest(std::string* out) {
    bool plain = true;
    for (;;) {
        const char* const start = p_;
        p_ = plain_run(p_, end_);
        if (out && p_ != start) out->append(start, static_cast<std::size_t>(p_ - start));
        if (p_ == end_) throw Declined {};
        const auto c = static_cast<unsigned char>(*p_++);
        if (c == '"') return plain;
        plain = false;
        if (c == '\\')
            escape(out);
        else if (c >= 0x80)
            multibyte(c, out);
        else if (c == 0x7f) {
            // JSON allows a raw DEL, but it is not in PLAIN, so the text no longer counts as
            // plain.
            if (out) *out += static_cast<char>(c);
        } else {
            throw Declined {}; // a control character, which a text must escape
        }
    }
}

void PieceReader::escape(std::string* out) {
    const unsigned char c = byte();
    char plain = 0;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        plain = static_cast<char>(c);
        break;
    case 'b':
        plain = '\b';
        break;
    case 'f':
        plain = '\f';
        break;
    case 'n':
        plain = '\n';
        break;
    case 'r':
        plain = '\r';
        break;
    case 't':
        plain = '\t';
        break;
    case 'u': {
        // Four digits, the highest first: 00e9 gives 14 * 16 + 9 = 233.
        const auto hex4 = [this] {
            unsigned code = 0;
            for (int i = 0; i < 4; ++i)
                code = code * 16 + static_cast<unsigned>(hex_digit(byte()));
            return code;
        };
        unsigned code = hex4();
        if (code >= 0xDC00 && code <= 0xDFFF) throw Declined {}; // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            // The operands run left to right, each consuming one byte, so the backslash must be
            // tested before the u.
            if (byte() != '\\' || byte() != 'u') throw Declined {};
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw Declined {};
            // Each half carries 10 bits. For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, code);
        return;
    }
    default:
        throw Declined {};
    }
    if (out) *out += plain;
}

void PieceReader::multibyte(unsigned char lead, std::string* out) {
    // Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    int following = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        following = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
        // The lead narrows the range of the second byte alone: after E0 a byte under A0 would be
        // overlong, and after ED one above 9F would make a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        throw Declined {};
    }
    char bytes[4] = {static_cast<char>(lead)};
    for (int i = 1; i <= following; ++i) {
        const unsigned char c = byte();
        if (c < low || c > high) throw Declined {};
        // From the third byte on, the full continuation range applies again.
        low = 0x80;
        high = 0xBF;
        bytes[i] = static_cast<char>(c);
    }
    if (out) out->append(bytes, static_cast<std::size_t>(following) + 1);
}

Json PieceReader::scalar() {
    // Called to skip white space; an unfit character shows up below as an empty token.
    peek();
    token_.clear();
    while (p_ != end_ && in_token(*p_))
        token_ += *p_++;
    Json out;
    if (token_.empty() || !ondemand::scalar_from_token(token_, Numbers::values, out)) throw Declined {};
    return out;
}

// Only containers are measured against the limit: from nesting 1 with a limit of 2, [[1]] is read
// and [[[1]]] is declined.
Json PieceReader::tree(std::size_t nesting, std::size_t max_nesting) {
    switch (peek()) {
    case '{': {
        if (nesting > max_nesting) throw Declined {};
        std::vector<ondemand::Member> members;
        each_member(
            [&](std::string_view name) {
                // The name is copied before tree reads on, since the view may not outlast that.
                members.emplace_back(std::string(name), Json());
                Json value = tree(nesting + 1, max_nesting);
                members.back().second = std::move(value);
            },
            false);
        Json out(Json::value_t::object);
        // Names were not compared while reading, so repeated ones arrive here in text order.
        ondemand::take_members(out.get_ref<Json::object_t&>(), members.data(), members.data() + members.size());
        return out;
    }
    case '[': {
        if (nesting > max_nesting) throw Declined {};
        Json out(Json::value_t::array);
        auto& elements = out.get_ref<Json::array_t&>();
        each_element([&] { elements.push_back(tree(nesting + 1, max_nesting)); });
        return out;
    }
    case '"': {
        std::string value;
        text(value);
        return Json(std::move(value));
    }
    default:
        return scalar();
    }
}

// Follows the branches and the depth limit of tree, so a change to what one accepts belongs in
// both.
void PieceReader::check(std::size_t nesting, std::size_t max_nesting) {
    switch (peek()) {
    case '{':
        if (nesting > max_nesting) throw Declined {};
        // A repeated name changes nothing that is shown: the names are not compared.
        each_member([&](std::string_view) { check(nesting + 1, max_nesting); }, false);
        return;
    case '[':
        if (nesting > max_nesting) throw Declined {};
        each_element([&] { check(nesting + 1, max_nesting); });
        return;
    case '"':
        skip_text();
        return;
    default:
        // The value is built and dropped, because building it is what checks the token.
        scalar();
        return;
    }
}

} // namespace wexlib::pieces
