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
// its texts (escapes, surrogate pairs, UTF-8, no control characters) and its numbers, a
// number that might be out of range read as scalar_of reads it. Declined for anything the
// readers would decline, deeper nesting included; names are not compared (a value that is not
// shown lets a repeated name pass, as the tree would keep it unseen).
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
    Validator(std::string_view text, std::size_t max_nesting)
        : p_(text.data()), end_(text.data() + text.size()), max_nesting_(max_nesting) {}

    // The text is one value, at nesting, and white space.
    void whole(std::size_t nesting) {
        value(nesting);
        space();
        if (p_ != end_) throw Declined {};
    }
    // The text is a quoted text and white space.
    void whole_text() {
        if (p_ == end_ || *p_ != '"') throw Declined {};
        ++p_;
        text();
        space();
        if (p_ != end_) throw Declined {};
    }

private:
    void space() {
        while (p_ != end_ && SPACE[static_cast<unsigned char>(*p_)])
            ++p_;
    }
    char peek() {
        space();
        if (p_ == end_) throw Declined {};
        return *p_;
    }
    void take(char c) {
        if (peek() != c) throw Declined {};
        ++p_;
    }

    void value(std::size_t nesting) {
        if (nesting > max_nesting_) throw Declined {};
        switch (peek()) {
        case '{':
            ++p_;
            if (peek() == '}') {
                ++p_;
                return;
            }
            for (;;) {
                take('"');
                text();
                take(':');
                value(nesting + 1);
                const char c = peek();
                ++p_;
                if (c == '}') return;
                if (c != ',') throw Declined {};
            }
        case '[':
            ++p_;
            if (peek() == ']') {
                ++p_;
                return;
            }
            for (;;) {
                value(nesting + 1);
                const char c = peek();
                ++p_;
                if (c == ']') return;
                if (c != ',') throw Declined {};
            }
        case '"':
            ++p_;
            text();
            return;
        default:
            scalar();
            return;
        }
    }

    // The rest of a text after its opening quote, with the closing one.
    void text() {
        for (;;) {
            // The text lies inside a document simdjson reads, which its padding follows.
            p_ = plain_run_padded(p_, end_);
            if (p_ == end_) throw Declined {};
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c < 0x20) throw Declined {};
            if (c == '\\') {
                escape();
            } else if (c < 0x80) {
                ++p_;
            } else {
                const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
                const std::size_t length = utf8_sequence_length(rest, 0);
                if (length == 0) throw Declined {};
                p_ += length;
            }
        }
    }

    void escape() {
        ++p_; // the backslash
        if (p_ == end_) throw Declined {};
        const char c = *p_++;
        if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') return;
        if (c != 'u') throw Declined {};
        const unsigned code = hex4();
        if (code >= 0xDC00 && code <= 0xDFFF) throw Declined {}; // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') throw Declined {};
            p_ += 2;
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw Declined {};
        }
    }

    unsigned hex4() {
        if (end_ - p_ < 4) throw Declined {};
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(*p_++);
            if (digit < 0) throw Declined {};
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return code;
    }

    // A number, true, false or null, up to the next delimiter.
    void scalar() {
        const char* const start = p_;
        while (p_ != end_ && !TOKEN_END[static_cast<unsigned char>(*p_)])
            ++p_;
        const std::string_view token(start, static_cast<std::size_t>(p_ - start));
        if (token == "true" || token == "false" || token == "null" || plain_number(token)) return;
        Json ignored;
        if (!scalar_from_token(token, Numbers::values, ignored)) throw Declined {};
    }

    // A number that is surely within range: no exponent, at most 15 digits before the point
    // and a short token, in the number grammar.
    static bool plain_number(std::string_view token) {
        if (token.empty() || token.size() > 24) return false;
        std::size_t i = token[0] == '-' ? 1 : 0;
        const std::size_t first = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9')
            ++i;
        const std::size_t whole = i - first;
        if (whole == 0 || whole > 15 || (whole > 1 && token[first] == '0')) return false;
        if (i == token.size()) return true;
        if (token[i] != '.') return false;
        const std::size_t point = ++i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9')
            ++i;
        return i > point && i == token.size();
    }

    const char* p_;
    const char* end_;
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

void check(od::value value, std::size_t nesting, std::size_t max_nesting) {
    if (nesting > max_nesting) throw Declined {};
    // A container is passed over by the parser and its text checked apart: nothing in it is
    // decoded or built.
    std::string_view span;
    switch (type_of(value)) {
    case od::json_type::object: {
        od::object object;
        need(value.get_object().get(object));
        need(object.raw_json().get(span));
        break;
    }
    case od::json_type::array: {
        od::array array;
        need(value.get_array().get(array));
        need(array.raw_json().get(span));
        break;
    }
    case od::json_type::string:
        Validator(value.raw_json_token(), max_nesting).whole_text();
        // Read through, unescaped, so that the parser checks what follows it.
        need(value.get_raw_json_string().error());
        return;
    default:
        scalar_of(value);
        return;
    }
    Validator(span, max_nesting).whole(nesting);
}

void append_line_json(Output& output, od::value value, std::size_t nesting, std::size_t max_nesting,
                      bool (*refuse_outer)(std::string_view)) {
    line_json(output, value, nesting, max_nesting, refuse_outer);
}

bool at_end(od::document& document) { return document.current_location().error() == simdjson::OUT_OF_BOUNDS; }

} // namespace wexlib::ondemand
