#include "wexlib/json/ondemand.hpp"

#include "wexlib/json/plain.hpp"
#include "wexlib/json/write.hpp"
#include "wexlib/text_util.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace wexlib::ondemand {
namespace {

// Up to this many members a repeated name is looked for by a plain scan; above it, through an
// index, so that an object of n members is built in time linear in n.
constexpr std::size_t SCAN_MEMBERS = 16;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A whole number beyond 64 bits as its text; one beyond a double is refused.
bool keep_text(std::string_view text, Json& out) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
    out = number_text_value(text);
    return true;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? as the library reads it: a whole number
// without a sign as unsigned, with a minus sign as signed, anything else as a real.
bool number_from_token(std::string_view token, Numbers numbers, Json& out) {
    const char* p = token.data();
    const char* const end = p + token.size();
    const auto digits = [&] {
        const char* from = p;
        while (p != end && *p >= '0' && *p <= '9')
            ++p;
        return p - from;
    };
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    if (p == end) return false;
    if (*p == '0') {
        ++p;
    } else if (digits() == 0) {
        return false;
    }
    bool real = false;
    if (p != end && *p == '.') {
        ++p;
        if (digits() == 0) return false;
        real = true;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (digits() == 0) return false;
        real = true;
    }
    if (p != end) return false;
    const bool texts = numbers == Numbers::texts;
    const char* const start = token.data();
    if (!real && negative) {
        Json::number_integer_t value = 0;
        auto [stop, error] = std::from_chars(start, end, value);
        if (error != std::errc() || stop != end)
            return texts && error == std::errc::result_out_of_range && keep_text(token, out);
        out = value;
        return true;
    }
    if (!real) {
        Json::number_unsigned_t value = 0;
        auto [stop, error] = std::from_chars(start, end, value);
        if (error != std::errc() || stop != end)
            return texts && error == std::errc::result_out_of_range && keep_text(token, out);
        out = value;
        return true;
    }
    double value = 0;
    auto [stop, error] = std::from_chars(start, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return false;
    if (texts)
        out = number_text_value(token);
    else
        out = value;
    return true;
}

// Builds trees with one stack of gathered members shared by every level: each object and list
// is made once, at its final size.
class TreeBuilder {
public:
    TreeBuilder(std::size_t max_nesting, Numbers numbers) : max_nesting_(max_nesting), numbers_(numbers) {}

    void value(od::value& value, std::size_t nesting, Json& out) {
        switch (type_of(value)) {
        case od::json_type::object: {
            if (nesting > max_nesting_) throw Declined {};
            od::object object;
            need(value.get_object().get(object));
            const std::size_t start = pending_.size();
            for (auto item : object) {
                od::field field;
                need(std::move(item).get(field));
                pending_.emplace_back(std::string(key_of(field)), Json());
                od::value member = field.value();
                Json built;
                this->value(member, nesting + 1, built);
                pending_.back().second = std::move(built);
            }
            out = Json(Json::value_t::object);
            take_members(out.get_ref<Json::object_t&>(), pending_.data() + start, pending_.data() + pending_.size());
            pending_.resize(start);
            return;
        }
        case od::json_type::array: {
            if (nesting > max_nesting_) throw Declined {};
            od::array array;
            need(value.get_array().get(array));
            const std::size_t start = pending_.size();
            for (auto item : array) {
                od::value element;
                need(std::move(item).get(element));
                Json built;
                this->value(element, nesting + 1, built);
                pending_.emplace_back(std::string(), std::move(built));
            }
            out = Json(Json::value_t::array);
            auto& elements = out.get_ref<Json::array_t&>();
            elements.reserve(pending_.size() - start);
            for (std::size_t i = start; i < pending_.size(); ++i)
                elements.push_back(std::move(pending_[i].second));
            pending_.resize(start);
            return;
        }
        case od::json_type::string:
            out = Json(std::string(text_of(value)));
            return;
        default:
            out = scalar_of(value, numbers_);
            return;
        }
    }

private:
    std::size_t max_nesting_;
    Numbers numbers_;
    std::vector<Member> pending_;
};

// The one-line JSON of a value.
void line_json(Output& output, od::value& value, std::size_t nesting, std::size_t max_nesting,
               bool (*refuse_outer)(std::string_view)) {
    if (nesting > max_nesting) throw Declined {};
    std::string& out = output.text;
    bool first = true;
    switch (type_of(value)) {
    case od::json_type::object:
        out += '{';
        each_member(value, [&](std::string_view name, od::value& member) {
            if (nesting == 1 && refuse_outer && refuse_outer(name)) throw Declined {};
            if (!first) out += ", ";
            first = false;
            append_json_string(out, name);
            out += ": ";
            line_json(output, member, nesting + 1, max_nesting, refuse_outer);
        });
        out += '}';
        break;
    case od::json_type::array:
        out += '[';
        each_element(value, [&](od::value& element) {
            if (!first) out += ", ";
            first = false;
            line_json(output, element, nesting + 1, max_nesting, refuse_outer);
        });
        out += ']';
        break;
    case od::json_type::string:
        append_json_string(out, text_of(value));
        break;
    default:
        out += to_line_json(scalar_of(value));
        break;
    }
    output.maybe_flush();
}

// Checks the text of one value as the readers would read it, decoding nothing: its structure,
// the escapes of its texts and its numbers, a number that might be out of range read as
// scalar_of reads it; and counts its tokens as simdjson's index holds them (each of {}[],: and
// each text and scalar once). Declined for anything the readers would decline, deeper
// nesting included; names are not compared (a value that is not shown lets a repeated name
// pass, as the tree would keep it unseen). The text lies inside a document simdjson has
// indexed, which refuses text that is not UTF-8 and control characters inside texts: what is
// left to look for inside a text is its closing quote and its escapes. One loop with the open
// containers on a stack, so that the place in the text stays in a register.
class Validator {
    // White space, and the bytes that end a number, true, false or null.
    static constexpr std::array<bool, 256> SPACE = [] {
        std::array<bool, 256> space {};
        for (const unsigned char c : {' ', '\n', '\r', '\t'})
            space[c] = true;
        return space;
    }();
    static constexpr std::array<bool, 256> TOKEN_END = [] {
        std::array<bool, 256> end = SPACE;
        for (const unsigned char c : {',', ']', '}', ':'})
            end[c] = true;
        return end;
    }();

public:
    // The containers a value may hold inside it: more than any reader takes.
    static constexpr std::size_t MAX_DEPTH = 512;

    Validator(const char* end, std::size_t max_nesting) : end_(end), max_nesting_(max_nesting) {}

    // The value at p, at nesting: the end of its text.
    const char* value(const char* p, std::size_t nesting) {
        if (nesting > max_nesting_) throw Declined {};
        // The closers of the open containers, innermost last; only the open part is read.
        char closers[MAX_DEPTH];
        std::size_t open = 0;
        std::size_t tokens = 0;
        for (;;) {
            // A value.
            p = token(p);
            ++tokens;
            bool member = false; // a member of an object follows: its name first
            const char c = *p;
            if (c == '{' || c == '[') {
                const char closer = c == '{' ? '}' : ']';
                p = after_space(p + 1);
                if (p != end_ && *p == closer) {
                    ++p;
                    ++tokens;
                } else {
                    // Its members or elements are one level deeper.
                    if (open == MAX_DEPTH || nesting + open + 1 > max_nesting_) throw Declined {};
                    closers[open++] = closer;
                    if (closer == ']') continue;
                    member = true;
                }
            } else if (c == '"') {
                p = text(p + 1);
            } else {
                p = scalar(p);
            }
            // After a value: the end of its containers, then a comma and the next member or
            // element.
            while (!member) {
                if (open == 0) {
                    tokens_ += tokens;
                    return p;
                }
                p = token(p);
                const char next = *p++;
                ++tokens;
                if (next == ',') {
                    if (closers[open - 1] == ']') break;
                    member = true;
                } else if (next == closers[open - 1]) {
                    --open;
                } else {
                    throw Declined {};
                }
            }
            if (member) {
                // A member's name and its colon; its value follows.
                p = token(p);
                if (*p != '"') throw Declined {};
                p = token(text(p + 1));
                if (*p != ':') throw Declined {};
                ++p;
                tokens += 2;
            }
        }
    }
    // After the value of an object's member at p, the members that follow while their names
    // are plain (no escapes) and none of shown: the end of the last one's value.
    const char* members(const char* p, std::size_t nesting, const std::vector<std::string>& shown) {
        for (;;) {
            const char* const comma = after_space(p);
            if (comma == end_ || *comma != ',') return p;
            const char* const name = after_space(comma + 1);
            if (name == end_ || *name != '"') return p;
            const char* const close = quote_or_backslash_padded(name + 1, end_);
            if (close == end_ || *close != '"') return p;
            const std::string_view key(name + 1, static_cast<std::size_t>(close - name - 1));
            for (const std::string& other : shown)
                if (same_name(other, key)) return p;
            const char* const colon = token(close + 1);
            if (*colon != ':') throw Declined {};
            tokens_ += 3;
            p = value(colon + 1, nesting);
        }
    }
    // The tokens of the values read so far.
    std::size_t tokens() const { return tokens_; }
    // The first byte from p that is not white space, at most the end. The byte at the end is
    // readable (the document's padding), and compact text has no white space to pass over.
    const char* after_space(const char* p) const {
        if (!SPACE[static_cast<unsigned char>(*p)]) return p;
        while (p != end_ && SPACE[static_cast<unsigned char>(*p)])
            ++p;
        return p;
    }

private:
    // The next token from p: Declined at the end.
    const char* token(const char* p) const {
        p = after_space(p);
        if (p == end_) throw Declined {};
        return p;
    }

    // The rest of a text after its opening quote: the byte after the closing one.
    const char* text(const char* p) const {
        for (;;) {
            p = quote_or_backslash_padded(p, end_);
            if (p == end_) throw Declined {};
            if (*p == '"') return p + 1;
            p = escape(p + 1);
        }
    }

    // An escape after its backslash: the byte after it.
    const char* escape(const char* p) const {
        if (p == end_) throw Declined {};
        const char c = *p++;
        if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') return p;
        if (c != 'u') throw Declined {};
        const unsigned code = hex4(p);
        p += 4;
        if (code >= 0xDC00 && code <= 0xDFFF) throw Declined {}; // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') throw Declined {};
            const unsigned low = hex4(p + 2);
            if (low < 0xDC00 || low > 0xDFFF) throw Declined {};
            p += 6;
        }
        return p;
    }

    unsigned hex4(const char* p) const {
        if (end_ - p < 4) throw Declined {};
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(p[i]);
            if (digit < 0) throw Declined {};
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return code;
    }

    // A number, true, false or null, up to the next delimiter: the byte after it. A number
    // that is surely within range (no exponent, at most 15 digits before the point) is taken
    // as it is scanned; any other token is read as scalar_of reads it.
    const char* scalar(const char* const start) const {
        const char* p = start;
        const auto ends = [&](const char* q) { return q == end_ || TOKEN_END[static_cast<unsigned char>(*q)]; };
        const auto word = [&](std::string_view text) {
            return static_cast<std::size_t>(end_ - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0 &&
                   ends(p + text.size());
        };
        switch (*p) {
        case 't':
            if (word("true")) return p + 4;
            break;
        case 'f':
            if (word("false")) return p + 5;
            break;
        case 'n':
            if (word("null")) return p + 4;
            break;
        default: {
            if (*p == '-') ++p;
            const char* const first = p;
            while (p != end_ && *p >= '0' && *p <= '9')
                ++p;
            const std::ptrdiff_t whole = p - first;
            if (whole == 0 || whole > 15 || (whole > 1 && *first == '0')) break;
            if (p != end_ && *p == '.') {
                const char* const point = ++p;
                while (p != end_ && *p >= '0' && *p <= '9')
                    ++p;
                if (p == point) break;
            }
            if (ends(p)) return p;
            break;
        }
        }
        p = start;
        while (!ends(p))
            ++p;
        Json ignored;
        if (!scalar_from_token(std::string_view(start, static_cast<std::size_t>(p - start)), Numbers::values, ignored))
            throw Declined {};
        return p;
    }

    const char* end_;
    std::size_t max_nesting_;
    std::size_t tokens_ = 0;
};

// simdjson keeps where a value is read in members it does not offer. A value checked here is
// passed over by moving its iterator past the value's tokens, so that the parser does not
// walk the same text again to skip it.
struct ValueAccess : od::value {
    static od::value_iterator& of(od::value& value) { return value.*(&ValueAccess::iter); }
};
struct IteratorAccess : od::value_iterator {
    static od::json_iterator& of(od::value_iterator& iterator) { return *(iterator.*(&IteratorAccess::_json_iter)); }
};

} // namespace

void take_members(Json::object_t& members, Member* first, Member* last) {
    using Container = Json::object_t::Container;
    auto& list = static_cast<Container&>(members);
    list.reserve(static_cast<std::size_t>(last - first));
    if (static_cast<std::size_t>(last - first) <= SCAN_MEMBERS) {
        for (; first != last; ++first) {
            auto same = list.begin();
            while (same != list.end() && same->first != first->first)
                ++same;
            if (same != list.end())
                same->second = std::move(first->second);
            else
                list.emplace_back(std::move(first->first), std::move(first->second));
        }
        return;
    }
    // The index views the names inside the object, whose storage never moves (reserved above).
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(static_cast<std::size_t>(last - first));
    for (; first != last; ++first) {
        if (auto same = index.find(first->first); same != index.end()) {
            list[same->second].second = std::move(first->second);
            continue;
        }
        list.emplace_back(std::move(first->first), std::move(first->second));
        index.emplace(list.back().first, list.size() - 1);
    }
}

od::json_type type_of(od::value& value) {
    od::json_type type;
    need(value.type().get(type));
    return type;
}

std::string_view text_of(od::value& value) {
    const std::string_view raw = value.raw_json_token(); // the quoted text and any white space
    const std::size_t close = raw.find_last_of('"');
    if (raw.size() >= 2 && raw.front() == '"' && close > 0 && close != std::string_view::npos) {
        const std::string_view inner = raw.substr(1, close - 1);
        bool plain = true;
        for (const char c : inner)
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                plain = false;
                break;
            }
        if (plain) {
            // The value is still read through, so that the parser checks what follows it.
            need(value.get_raw_json_string().error());
            return inner;
        }
    }
    std::string_view text;
    need(value.get_string().get(text));
    return text;
}

std::string_view key_of(od::field& field) {
    const char* const start = field.key().raw(); // just after the opening quote
    const char* const stop = text_stop_padded(start);
    if (*stop == '"') return std::string_view(start, static_cast<std::size_t>(stop - start));
    std::string_view key;
    need(field.unescaped_key().get(key));
    return key;
}

bool scalar_from_token(std::string_view token, Numbers numbers, Json& out) {
    while (!token.empty() && is_space(token.back()))
        token.remove_suffix(1);
    if (token == "true") {
        out = true;
        return true;
    }
    if (token == "false") {
        out = false;
        return true;
    }
    if (token == "null") {
        out = nullptr;
        return true;
    }
    return number_from_token(token, numbers, out);
}

Json scalar_of(od::value& value, Numbers numbers) {
    Json out;
    if (!scalar_from_token(value.raw_json_token(), numbers, out)) throw Declined {};
    // The value is read through too: a value only looked at would be passed over by the
    // parser as if it were a container, and what follows it would go unchecked.
    if (out.is_boolean()) {
        need(value.get_bool().error());
    } else if (out.is_null()) {
        bool null = false;
        need(value.is_null().get(null));
        if (!null) throw Declined {};
    } else {
        need(value.get_number().error());
    }
    return out;
}

Json tree_of(od::value value, std::size_t nesting, std::size_t max_nesting, Numbers numbers) {
    TreeBuilder builder(max_nesting, numbers);
    Json out;
    builder.value(value, nesting, out);
    return out;
}

namespace {

// Checks the value, and with shown the members after it that members() takes, and moves the
// parser past them.
void pass_over(od::value& value, std::size_t nesting, std::size_t max_nesting, std::string_view document,
               const std::vector<std::string>* shown) {
    od::value_iterator& iterator = ValueAccess::of(value);
    od::json_iterator& json = IteratorAccess::of(iterator);
    const char* const start = value.raw_json_token().data();
    // Only a value not read yet, inside the document: the parser is at its first token.
    const char* const document_end = document.data() + document.size();
    if (reinterpret_cast<const char*>(json.peek()) != start || json.depth() != iterator.depth() || json.depth() < 2 ||
        start < document.data() || start >= document_end)
        throw Declined {};
    Validator validator(document_end, max_nesting);
    const char* end = validator.value(start, nesting);
    if (shown) end = validator.members(end, nesting, *shown);
    // What was checked is followed by a token of its container (the index holds it), which
    // the parser reads next.
    const char* const next = validator.after_space(end);
    if (next == document_end) throw Declined {};
    // The parser goes on from there at the depth of the value's container, as after reading
    // the value (reenter_child sets a position, with the depth of a child of a value two levels
    // up entered again).
    const int depth = json.depth();
    json.ascend_to(depth - 1);
    json.ascend_to(depth - 2);
    json.reenter_child(json.position() + validator.tokens(), depth - 1);
    if (reinterpret_cast<const char*>(json.peek()) != next) throw Declined {};
}

} // namespace

void check(od::value& value, std::size_t nesting, std::size_t max_nesting, std::string_view document) {
    pass_over(value, nesting, max_nesting, document, nullptr);
}

void check_members(od::value& value, std::size_t nesting, std::size_t max_nesting, std::string_view document,
                   const std::vector<std::string>& shown) {
    pass_over(value, nesting, max_nesting, document, &shown);
}

void append_line_json(Output& output, od::value value, std::size_t nesting, std::size_t max_nesting,
                      bool (*refuse_outer)(std::string_view)) {
    line_json(output, value, nesting, max_nesting, refuse_outer);
}

bool at_end(od::document& document) { return document.current_location().error() == simdjson::OUT_OF_BOUNDS; }

} // namespace wexlib::ondemand
