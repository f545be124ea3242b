/*
 * Reads JSON text into an ordered value in two stages: a hand-written recursive reader takes the
 * common forms, and when it gives up, nlohmann's SAX parser reads the text again from the start
 * and decides. Both stages collect finished values on a stack shared by all nesting levels and
 * move them into their container when it closes, with the same rule for repeated names and the
 * same depth limit. In texts mode reals, and whole numbers beyond 64 bits, keep their source
 * digits inside a binary value with its own subtype. When both stages refuse a text, read_json
 * leaves a null result and an error with a byte offset.
 */
#include "wexlib/json_parse.hpp"

#include "wexlib/text_util.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wexlib {
namespace {

using Json = nlohmann::ordered_json;
using Member = std::pair<std::string, Json>;

// Up to this many members a repeated name is looked for by a plain scan; above it, through an
// index, so that an object of n members is built in time linear in n.
constexpr std::size_t SCAN_MEMBERS = 16;

// Moves the members [first, last) into an object of their number, in their order; a repeated
// name keeps its first place and takes its last value.
void take_members(Json::object_t& members, Member* first, Member* last) {
    using Container = Json::object_t::Container;
    // Works on the vector underneath ordered_map, whose own insertion scans the stored names each
    // time. The check for repeated names is therefore done here, and members must come in empty.
    auto& list = static_cast<Container&>(members);
    list.reserve(static_cast<std::size_t>(last - first));
    if (static_cast<std::size_t>(last - first) <= SCAN_MEMBERS) {
        for (; first != last; ++first) {
            auto same = list.begin();
            while (same != list.end() && same->first != first->first)
                ++same;
            // For a:1, b:2, a:3 the third member finds a in first place and overwrites its 1,
            // giving a:3, b:2.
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
        // The view is taken from the name in its final place, as the source string has just been
        // moved from. Short names are stored inside the string object itself, so a reallocation of
        // list would leave the views dangling.
        index.emplace(list.back().first, list.size() - 1);
    }
}

// SAX handler: every finished value goes onto pending with the name it was read under (empty
// in a list); when a container closes, its values are moved off pending into the container,
// whose storage is reserved once.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Keeps a reference to root, which must outlive the handler and is written only when the
    // outermost value is finished.
    Builder(Json& root, Numbers numbers) : root_(root), numbers_(numbers) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    // The library also reports whole numbers beyond 64 bits through this call, so in texts mode
    // their digits survive as well.
    bool number_float(number_float_t value, const string_t& text) {
        return put(numbers_ == Numbers::texts ? number_text_value(text) : Json(value));
    }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    // JSON text raises no binary event; the handler interface merely requires the method.
    bool binary(binary_t&) { return false; }
    bool key(string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }

    // The order matters: close() brings back the object's own name and level, the members leave
    // pending_, and only then does put() add the object where its first member stood. Added any
    // earlier, it would be cut off by the resize.
    bool end_object() {
        const std::size_t start = close();
        Json object(Json::value_t::object);
        take_members(object.get_ref<Json::object_t&>(), pending_.data() + start, pending_.data() + pending_.size());
        pending_.resize(start);
        return put(std::move(object));
    }

    // Follows the same order as end_object. The names stored beside the elements are ignored, so
    // what key_ held while the list was read has no effect.
    bool end_array() {
        const std::size_t start = close();
        Json array(Json::value_t::array);
        auto& elements = array.get_ref<Json::array_t&>();
        elements.reserve(pending_.size() - start);
        for (std::size_t i = start; i < pending_.size(); ++i)
            elements.push_back(std::move(pending_[i].second));
        pending_.resize(start);
        return put(std::move(array));
    }

    // Called by the library for a syntax error and also for a number too large for a double.
    // Returning false ends the parse.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        error_.reason = e.what();
        // The library's text is "[json.exception.KIND.N] reason" (a syntax error's reason
        // begins with "parse error at line L, column C: ").
        if (error_.reason.rfind("[json.exception", 0) == 0)
            if (const auto end = error_.reason.find("] "); end != std::string::npos) error_.reason.erase(0, end + 2);
        // position counts the characters read, including the offending one, so one less is its
        // offset from 0. The test for 0 keeps the unsigned subtraction from wrapping.
        error_.offset = position == 0 ? 0 : position - 1;
        return false;
    }

    bool too_deep() const { return too_deep_; }
    const JsonReadError& error() const { return error_; }

private:
    struct Open {
        // An index rather than a pointer, because pending_ may reallocate while the container is
        // open.
        std::size_t start; // first of its values on pending_
        std::string key;   // its own name in the enclosing object
    };

    // Whether a value is the root is decided by open_ alone, so a container must be popped before
    // it is put.
    bool put(Json&& value) {
        if (open_.empty())
            root_ = std::move(value);
        else
            pending_.emplace_back(std::move(key_), std::move(value));
        return true;
    }

    // Sets the container's name aside, since names read inside it overwrite key_. Returning false
    // stops the library without a parse_error call, so too_deep_ is what tells read_json the
    // cause.
    bool open() {
        if (open_.size() >= MAX_JSON_DEPTH) {
            too_deep_ = true;
            return false;
        }
        open_.push_back({pending_.size(), std::move(key_)});
        return true;
    }

    std::size_t close() {
        const std::size_t start = open_.back().start;
        key_ = std::move(open_.back().key);
        open_.pop_back();
        return start;
    }

    Json& root_;
    std::vector<Open> open_;
    std::vector<Member> pending_;
    std::string key_;
    bool too_deep_ = false;
    JsonReadError error_;
    Numbers numbers_;
};

// The offset of the first bracket that opens a level deeper than MAX_JSON_DEPTH, for a text
// that is valid up to there; npos when there is none.
std::size_t first_too_deep(const std::string& text) {
    std::size_t depth = 0;
    bool in_text = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_text) {
            // Steps over the escaped character, so that an escaped quote does not end the text and
            // let brackets inside it be counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            // The same limit as in Builder::open: MAX_JSON_DEPTH brackets may be open at once, and
            // the next one is reported.
            if (++depth > MAX_JSON_DEPTH) return i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return std::string::npos;
}

// The reader for well-formed answers: one pass over the bytes, texts copied by runs, numbers
// by std::from_chars. It reads exactly the JSON grammar and gives up (returns false) on
// anything else, including valid texts it does not take on itself: a byte-order mark,
// nesting deeper than MAX_DEPTH, numbers out of range. The library's parser then decides, so
// that failures and rare forms keep its behaviour.
class FastReader {
public:
    // Holds pointers into the caller's text, which must stay alive. After a failure p_ and
    // pending_ stay as they were, so one reader serves one document.
    FastReader(const char* begin, const char* end, Numbers numbers) : p_(begin), end_(end), numbers_(numbers) {}

    // White space may surround the value, but nothing else may follow it. For the text 1 2, out
    // already holds 1 when this returns false.
    bool document(Json& out) {
        skip_space();
        if (!value(out, 0)) return false;
        skip_space();
        return p_ == end_;
    }

private:
    static constexpr int MAX_DEPTH = static_cast<int>(MAX_JSON_DEPTH);

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool literal(const char* word, std::size_t size) {
        if (static_cast<std::size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0) return false;
        p_ += size;
        return true;
    }

    // depth is the number of containers around this value, 0 for the root. The first byte picks
    // the reader, and out may be set even when false is returned: tru stores true before literal()
    // refuses it.
    bool value(Json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"': {
            std::string text;
            if (!string(text)) return false;
            out = Json(std::move(text));
            return true;
        }
        case 't':
            out = true;
            return literal("true", 4);
        case 'f':
            out = false;
            return literal("false", 5);
        case 'n':
            out = nullptr;
            return literal("null", 4);
        default:
            return number(out);
        }
    }

    bool object(Json& out, int depth) {
        // Tested before anything is read, so the text cannot drive the recursion past MAX_DEPTH
        // levels.
        if (depth > MAX_DEPTH) return false;
        ++p_;
        // Entries from start on belong to this object, those below it to the containers around it.
        const std::size_t start = pending_.size();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                skip_space();
                // Since a name must follow each comma, a comma before the closing brace is refused
                // here.
                if (p_ == end_ || *p_ != '"') return false;
                pending_.emplace_back();
                if (!string(pending_.back().first)) return false;
                skip_space();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                skip_space();
                // Read into a local because a nested container pushes onto pending_ and may
                // reallocate it, which would break a reference into it. Once value() succeeds the
                // nested entries are gone, so the last entry is again the one with this member's
                // name.
                Json member;
                if (!value(member, depth)) return false;
                pending_[pending_.size() - 1].second = std::move(member);
                skip_space();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ != '}') return false;
                ++p_;
                break;
            }
        }
        out = Json(Json::value_t::object);
        take_members(out.get_ref<Json::object_t&>(), pending_.data() + start, pending_.data() + pending_.size());
        pending_.resize(start);
        return true;
    }

    bool array(Json& out, int depth) {
        if (depth > MAX_DEPTH) return false;
        ++p_;
        const std::size_t start = pending_.size();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
        } else {
            for (;;) {
                skip_space();
                Json element;
                // In [1,] the closing bracket after the comma reaches number(), which finds no
                // digit and refuses it.
                if (!value(element, depth)) return false;
                pending_.emplace_back(std::string(), std::move(element));
                skip_space();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ != ']') return false;
                ++p_;
                break;
            }
        }
        out = Json(Json::value_t::array);
        auto& elements = out.get_ref<Json::array_t&>();
        elements.reserve(pending_.size() - start);
        for (std::size_t i = start; i < pending_.size(); ++i)
            elements.push_back(std::move(pending_[i].second));
        pending_.resize(start);
        return true;
    }

    // Builds the unit digit by digit: 00e9 runs through 0, 0, 14 and 14 * 16 + 9 = 233. p_ may
    // have moved when this fails, which does no harm as the whole read then ends.
    bool hex4(unsigned& unit) {
        if (end_ - p_ < 4) return false;
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hex_digit_value(*p_++);
            if (d < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(d);
        }
        return true;
    }

    // Expects p_ at the opening quote and appends to out, so callers pass an empty string. A
    // missing closing quote, a raw control character, a malformed UTF-8 sequence or an unknown
    // escape gives false.
    bool string(std::string& out) {
        ++p_; // the opening quote
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x80 &&
                   *p_ != '"' && *p_ != '\\')
                ++p_;
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t length =
                    utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
                if (length == 0) return false;
                out.append(p_, length);
                p_ += length;
                continue;
            }
            // A backslash escape.
            if (++p_ == end_) return false;
            switch (*p_++) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned unit = 0;
                if (!hex4(unit)) return false;
                if (unit >= 0xdc00 && unit <= 0xdfff) return false;
                if (unit >= 0xd800 && unit <= 0xdbff) {
                    unsigned low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
                    // Joins ten bits from each half: d83d and de00 give 0x10000 + 0xf400 + 0x200 =
                    // 0x1f600.
                    unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                }
                append_utf8(out, unit);
                break;
            }
            default:
                return false;
            }
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? as the library reads it: a whole number
    // without a sign as unsigned, with a minus sign as signed, anything else as a real.
    bool number(Json& out) {
        const char* start = p_;
        const auto digits = [&] {
            const char* from = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            return p_ - from;
        };
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        // A leading 0 stands alone. In 01 the 1 stays unread, and the caller refuses it because it
        // expects a comma, a closing bracket or the end.
        if (*p_ == '0') {
            ++p_;
        } else if (digits() == 0) {
            return false;
        }
        bool real = false;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (digits() == 0) return false;
            real = true;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (digits() == 0) return false;
            real = true;
        }
        const bool texts = numbers_ == Numbers::texts;
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        if (!real && negative) {
            Json::number_integer_t value = 0;
            auto [end, error] = std::from_chars(start, p_, value);
            // -9223372036854775809 is the first value too low for 64 bits. Texts mode keeps its
            // digits; otherwise false hands the text to the library, which reads such a number as
            // a real.
            if (error != std::errc() || end != p_)
                return texts && error == std::errc::result_out_of_range && keep(text, out);
            out = value;
            return true;
        }
        if (!real) {
            Json::number_unsigned_t value = 0;
            auto [end, error] = std::from_chars(start, p_, value);
            if (error != std::errc() || end != p_)
                return texts && error == std::errc::result_out_of_range && keep(text, out);
            out = value;
            return true;
        }
        double value = 0;
        auto [end, error] = std::from_chars(start, p_, value);
        // 1e400 stops here in both modes, because a real kept as text must still fit a double.
        if (error != std::errc() || end != p_ || !std::isfinite(value)) return false;
        if (texts) {
            out = number_text_value(text);
            return true;
        }
        out = value;
        return true;
    }

    // A whole number beyond 64 bits as its text; one beyond a double is refused.
    static bool keep(std::string_view text, Json& out) {
        // The double serves only as a range test and is then dropped, so the stored digits are not
        // rounded.
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
        out = number_text_value(text);
        return true;
    }

    const char* p_;
    const char* end_;
    Numbers numbers_;
    std::vector<Member> pending_;
};

} // namespace

// On false out may hold part of a result. read_json clears it after a final failure; a direct
// caller has to disregard it.
bool parse_json_fast(const std::string& text, Json& out, Numbers numbers) {
    FastReader reader(text.data(), text.data() + text.size(), numbers);
    return reader.document(out);
}

bool read_json(const std::string& text, Json& out, JsonReadError& error, Numbers numbers) {
    if (parse_json_fast(text, out, numbers)) return true;
    // The second reading starts over at the first byte, so nothing the fast reader did affects it.
    Builder builder(out, numbers);
    if (Json::sax_parse(text, &builder)) return true;
    if (builder.too_deep()) {
        error.offset = first_too_deep(text);
        if (error.offset == std::string::npos) error.offset = 0;
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < error.offset; ++k)
            if (text[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        // Worded like the library's own syntax errors, so that parse_json can cut the position off
        // at the first colon and space.
        error.reason = "parse error at line " + std::to_string(line) + ", column " +
                       std::to_string(error.offset - line_start + 1) +
                       ": syntax error while parsing value - nesting deeper than " + std::to_string(MAX_JSON_DEPTH) +
                       " levels";
    } else {
        error = builder.error();
    }
    // Either stage may have stored a value before failing, as with the text 1 2, so out is set
    // back to null.
    out = Json();
    return false;
}

// For callers that need no reason; a failure still leaves out null.
bool parse_json_value(const std::string& text, Json& out, Numbers numbers) {
    JsonReadError ignored;
    return read_json(text, out, ignored, numbers);
}

// JSON text never yields a binary value, so the subtype marks these bytes as a number's digits and
// keeps them apart from a string. 12.50 keeps its last zero this way.
Json number_text_value(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), NUMBER_TEXT_SUBTYPE);
}

bool is_number_text(const Json& value) {
    // The kind is tested first because get_binary throws on a value that is not binary.
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == NUMBER_TEXT_SUBTYPE;
}

// An empty result means the value is not a number text, as a number token read above has at least
// one digit.
std::string number_text(const Json& value) {
    if (!is_number_text(value)) return std::string();
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace wexlib
