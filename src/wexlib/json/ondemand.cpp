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

// simdjson keeps where a value is read, and its index of the document's tokens, in members it
// does not offer. A value checked here is checked along that index and passed over by moving
// its iterator past the value's tokens, so that the parser does not walk them again. These
// members are simdjson 3.0's (Debian 12 ships 3.0.1, the version scripts/build-deps builds): an
// upgrade must look at them again. A rename fails the build; a change of what they mean shows
// in the tests that compare this reader with the tree path, and in fuzz_rows.
struct ValueAccess : od::value {
    static od::value_iterator& of(od::value& value) { return value.*(&ValueAccess::iter); }
};
struct IteratorAccess : od::value_iterator {
    static od::json_iterator& of(od::value_iterator& iterator) { return *(iterator.*(&IteratorAccess::_json_iter)); }
};
struct JsonAccess : od::json_iterator {
    // Past the document's last token.
    static od::token_position end(const od::json_iterator& json) { return (json.*(&JsonAccess::end_position))(); }
};

// Checks one value as the readers would read it, decoding nothing: its structure, the escapes
// of its texts and its numbers, a number that might be out of range read as scalar_of reads
// it. Declined for anything the readers would decline, deeper nesting included; names are not
// compared (a value that is not shown lets a repeated name pass, as the tree would keep it
// unseen). It walks simdjson's index of the document's tokens (each of {}[],:, and the start
// of each text and scalar): the index passes over white space, and a text runs to the next
// token. simdjson's stage 1 has refused a document with bytes that are not UTF-8 or control
// characters inside texts, so a text needs reading only when it holds a backslash, which one
// search over the document finds. One loop with the open containers on a stack.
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

    // The value's first token is first; the index holds offsets into the document, which
    // ends at end. backslash: the first backslash at or after every text still to check (or
    // end), kept by the caller for the document's later values.
    Validator(const od::json_iterator& json, od::token_position first, const char* end, const char*& backslash,
              std::size_t max_nesting)
        : start_(reinterpret_cast<const char*>(json.peek(first)) - *first), last_(JsonAccess::end(json)), end_(end),
          backslash_(backslash), max_nesting_(max_nesting) {}

    // The value at token at, at nesting: the token after it. With shown, the value is an
    // object's member's, and so are the members that follow while their names are plain (no
    // escapes) and none of shown: the token after the last one's value.
    od::token_position value(od::token_position at, std::size_t nesting,
                             const std::vector<std::string>* shown = nullptr) {
        if (nesting > max_nesting_) throw Declined {};
        const char* const start = start_;
        const od::token_position last = last_;
        const char* t = token(at); // the first byte of token at
        // The next token; Declined past the last one (a value is followed by its container's).
        const auto advance = [&] {
            if (++at >= last) throw Declined {};
            t = start + *at;
        };
        // The closers of the open containers, innermost last; only the open part is read.
        char closers[MAX_DEPTH];
        std::size_t open = 0;
        for (;;) {
            // A value.
            bool member = false; // a member of an object follows: its name first
            const char c = *t;
            if (c == '{' || c == '[') {
                const char closer = c == '{' ? '}' : ']';
                advance();
                if (*t == closer) {
                    advance();
                } else {
                    // Its members or elements are one level deeper.
                    if (open == MAX_DEPTH || nesting + open + 1 > max_nesting_) throw Declined {};
                    closers[open++] = closer;
                    if (closer == ']') continue;
                    member = true;
                }
            } else {
                const char* const token_start = t;
                advance();
                if (c == '"')
                    text(token_start + 1, t);
                else
                    scalar(token_start, t);
            }
            // After a value: the end of its containers, then a comma and the next member or
            // element.
            while (!member) {
                if (open == 0) {
                    if (!shown || !next_member(at, *shown)) return at;
                    t = start + *at;
                    break;
                }
                const char next = *t;
                advance();
                if (next == ',') {
                    if (closers[open - 1] == ']') break;
                    member = true;
                } else if (next == closers[open - 1]) {
                    --open;
                } else {
                    throw Declined {};
                }
            }
            if (!member) continue; // the next element
            // A member's name and its colon; its value follows.
            if (*t != '"') throw Declined {};
            const char* const name = t + 1;
            advance();
            text(name, t);
            if (*t != ':') throw Declined {};
            advance();
        }
    }

    // After the value of an object's member, at token at: whether a member follows whose name
    // is plain and none of shown; if so at moves to its value.
    bool next_member(od::token_position& at, const std::vector<std::string>& shown) {
        if (at + 3 >= last_ || *token(at) != ',' || *token(at + 1) != '"' || *token(at + 2) != ':') return false;
        const char* const name = token(at + 1) + 1;
        const char* close = token(at + 2);
        if (first_backslash(name) < close) return false;
        while (SPACE[static_cast<unsigned char>(close[-1])])
            --close;
        const std::string_view key(name, static_cast<std::size_t>(close - 1 - name));
        for (const std::string& other : shown)
            if (same_name(other, key)) return false;
        at += 3;
        return true;
    }

private:
    // The first byte of token at; Declined past the last token.
    const char* token(od::token_position at) const {
        if (at >= last_) throw Declined {};
        return start_ + *at;
    }

    const char* first_backslash(const char* from) {
        if (backslash_ < from) {
            const void* found = std::memchr(from, '\\', static_cast<std::size_t>(end_ - from));
            backslash_ = found ? static_cast<const char*>(found) : end_;
        }
        return backslash_;
    }

    // A text from start, after its opening quote, up to the next token: its escapes, where it
    // has any.
    void text(const char* const start, const char* const next) {
        if (first_backslash(start) >= next) return;
        const char* p = start;
        for (;;) {
            p = quote_or_backslash_padded(p, end_);
            if (p == end_) throw Declined {};
            if (*p == '"') break;
            p = escape(p + 1);
        }
        if (after_space(p + 1) != next) throw Declined {};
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

    const char* after_space(const char* p) const {
        while (p != end_ && SPACE[static_cast<unsigned char>(*p)])
            ++p;
        return p;
    }

    // The number, true, false or null from start, up to the next token. A number that is
    // surely within range (no exponent, at most 15 digits before the point) is taken as it is
    // scanned; any other token is read as scalar_of reads it.
    void scalar(const char* const start, const char* const next) const {
        const char* p = start;
        const auto ends = [&](const char* q) { return q == end_ || TOKEN_END[static_cast<unsigned char>(*q)]; };
        const auto word = [&](std::string_view text) {
            return static_cast<std::size_t>(end_ - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0 &&
                   ends(p + text.size());
        };
        const char* stop = nullptr; // the end of a token taken as it is scanned
        switch (*p) {
        case 't':
            if (word("true")) stop = p + 4;
            break;
        case 'f':
            if (word("false")) stop = p + 5;
            break;
        case 'n':
            if (word("null")) stop = p + 4;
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
            if (ends(p)) stop = p;
            break;
        }
        }
        if (!stop) {
            stop = start;
            while (!ends(stop))
                ++stop;
            Json ignored;
            if (!scalar_from_token(std::string_view(start, static_cast<std::size_t>(stop - start)), Numbers::values,
                                   ignored))
                throw Declined {};
        }
        if (after_space(stop) != next) throw Declined {};
    }

    const char* start_;
    od::token_position last_;
    const char* end_;
    const char*& backslash_;
    std::size_t max_nesting_;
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
        // simdjson's stage 1 has refused a control character inside a text: only an escape
        // needs decoding.
        if (inner.find('\\') == std::string_view::npos) {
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

Checker::Checker(std::string_view document) : document_(document) {
    const void* found = std::memchr(document.data(), '\\', document.size());
    backslash_ = found ? static_cast<const char*>(found) : document.data() + document.size();
}

void Checker::check(od::value& value, std::size_t nesting, std::size_t max_nesting) {
    pass_over(value, nesting, max_nesting, nullptr);
}

void Checker::check_members(od::value& value, std::size_t nesting, std::size_t max_nesting,
                            const std::vector<std::string>& shown) {
    pass_over(value, nesting, max_nesting, &shown);
}

void Checker::pass_over(od::value& value, std::size_t nesting, std::size_t max_nesting,
                        const std::vector<std::string>* shown) {
    od::value_iterator& iterator = ValueAccess::of(value);
    od::json_iterator& json = IteratorAccess::of(iterator);
    const char* const start = value.raw_json_token().data();
    // Only a value not read yet, inside the document: the parser is at its first token.
    const char* const end = document_.data() + document_.size();
    if (reinterpret_cast<const char*>(json.peek()) != start || json.depth() != iterator.depth() || json.depth() < 2 ||
        start < document_.data() || start >= end)
        throw Declined {};
    Validator validator(json, json.position(), end, backslash_, max_nesting);
    const od::token_position after = validator.value(json.position(), nesting, shown);
    // What was checked is followed by a token of its container, which the parser reads next,
    // at the depth of the container, as after reading the value (reenter_child sets the
    // position, with the depth of a child of a value two levels up entered again).
    if (after >= JsonAccess::end(json)) throw Declined {};
    const int depth = json.depth();
    json.ascend_to(depth - 1);
    json.ascend_to(depth - 2);
    json.reenter_child(after, depth - 1);
}

void append_line_json(Output& output, od::value value, std::size_t nesting, std::size_t max_nesting,
                      bool (*refuse_outer)(std::string_view)) {
    line_json(output, value, nesting, max_nesting, refuse_outer);
}

bool at_end(od::document& document) { return document.current_location().error() == simdjson::OUT_OF_BOUNDS; }

} // namespace wexlib::ondemand
