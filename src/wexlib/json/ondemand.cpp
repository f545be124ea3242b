#include "wexlib/json/ondemand.hpp"

#include "wexlib/json/write.hpp"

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
    for (const char* p = start;; ++p) {
        if (*p == '"') return std::string_view(start, static_cast<std::size_t>(p - start));
        if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) break;
    }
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
    switch (type_of(value)) {
    case od::json_type::object:
        // A repeated name changes nothing that is shown: the names are not compared.
        each_member(
            value, [&](std::string_view, od::value& member) { check(member, nesting + 1, max_nesting); }, false);
        break;
    case od::json_type::array:
        each_element(value, [&](od::value& element) { check(element, nesting + 1, max_nesting); });
        break;
    case od::json_type::string:
        text_of(value);
        break;
    default:
        scalar_of(value);
        break;
    }
}

void append_line_json(Output& output, od::value value, std::size_t nesting, std::size_t max_nesting,
                      bool (*refuse_outer)(std::string_view)) {
    line_json(output, value, nesting, max_nesting, refuse_outer);
}

bool at_end(od::document& document) { return document.current_location().error() == simdjson::OUT_OF_BOUNDS; }

} // namespace wexlib::ondemand
