/*
 * Turns a JSON text into an ordered_json value in up to two attempts: simdjson first, then
 * nlohmann's SAX parser over the same text when the first gives up. The second attempt alone
 * decides on a refusal and supplies its reason. Its handler keeps two stacks, one of finished
 * values and one of open containers; a container that closes takes its values off the top of the
 * first and goes back there as a single value. The last functions store a number's spelling in a
 * binary value and read it back.
 */
#include "wexlib/json/read.hpp"

#include "wexlib/json/ondemand.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace wexlib {
namespace {

using Json = nlohmann::ordered_json;
using ondemand::Member;
using ondemand::take_members;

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

    Builder(Json& root, Numbers numbers) : root_(root), numbers_(numbers) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    // An integer too large for 64 bits arrives here too, since nlohmann falls back to a double for
    // it; text still holds its digits.
    bool number_float(number_float_t value, const string_t& text) {
        return put(numbers_ == Numbers::texts ? number_text_value(text) : Json(value));
    }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    // Parsing JSON text raises no binary event; false would stop the parse.
    bool binary(binary_t&) { return false; }
    // The name waits in key_ until put attaches it to a value or open stores it with a container.
    bool key(string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }

    // For {"a":1,"b":[2,3]}, the list opens with start 1, and its end replaces 2 and 3 on pending_
    // by one value named b. The object then closes with start 0 and takes both members.
    bool end_object() {
        const std::size_t start = close();
        Json object(Json::value_t::object);
        take_members(object.get_ref<Json::object_t&>(), pending_.data() + start, pending_.data() + pending_.size());
        // The emptied slots must go before put, which appends the finished object at this very
        // place.
        pending_.resize(start);
        return put(std::move(object));
    }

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

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        // Once the bracketed prefix is cut, the reason starts with the library's own words; end +
        // 2 steps over the bracket and the space.
        error_.reason = e.what();
        // The library's text is "[json.exception.KIND.N] reason" (a syntax error's reason
        // begins with "parse error at line L, column C: ").
        if (error_.reason.rfind("[json.exception", 0) == 0)
            if (const auto end = error_.reason.find("] "); end != std::string::npos) error_.reason.erase(0, end + 2);
        // The library counts the characters read, so the last one read is at position - 1:
        // position 5 gives offset 4.
        error_.offset = position == 0 ? 0 : position - 1;
        return false;
    }

    bool too_deep() const { return too_deep_; }
    const JsonReadError& error() const { return error_; }

private:
    struct Open {
        std::size_t start; // first of its values on pending_
        std::string key;   // its own name in the enclosing object
    };

    // With no container open, the value is the whole document and goes straight to root_.
    bool put(Json&& value) {
        if (open_.empty())
            root_ = std::move(value);
        else
            pending_.emplace_back(std::move(key_), std::move(value));
        return true;
    }

    bool open() {
        // open_.size() is the depth before this container, so MAX_JSON_DEPTH levels may be open
        // and one more is refused. Returning false ends the parse without a parse_error call, so
        // the flag is the one sign of the cause.
        if (open_.size() >= MAX_JSON_DEPTH) {
            too_deep_ = true;
            return false;
        }
        // The container's first value will land at the present size of pending_. Its name is put
        // aside because the names inside it pass through key_.
        open_.push_back({pending_.size(), std::move(key_)});
        return true;
    }

    // Brings the container's own name back into key_, so the put that follows files it under that
    // name. It must run before that put, which also looks at open_ to find the enclosing level.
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
            // Steps over the escaped character, so that \" does not end the text. Brackets inside
            // a text are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return std::string::npos;
}

} // namespace

bool parse_json_fast(const std::string& text, Json& out, Numbers numbers) {
    namespace od = simdjson::ondemand;
    using ondemand::need;
    // simdjson may read beyond the last byte, so it works on a padded copy. The token views below
    // point into that copy.
    const simdjson::padded_string padded(text);
    od::parser parser;
    try {
        od::document document;
        need(parser.iterate(padded).get(document));
        od::value root;
        const simdjson::error_code error = document.get_value().get(root);
        if (error == simdjson::SCALAR_DOCUMENT_AS_VALUE) {
            // A document of one text, number, true, false or null: its token (with the white
            // space after it) must reach the end of the text.
            std::string_view token;
            need(document.raw_json_token().get(token));
            // For the text 1 2 the token ends where the 2 begins, short of the end, and the text
            // is left to the other parser.
            if (token.data() + token.size() != padded.data() + padded.size()) return false;
            od::json_type type;
            need(document.type().get(type));
            if (type != od::json_type::string) return ondemand::scalar_from_token(token, numbers, out);
            std::string_view value;
            need(document.get_string().get(value));
            // The view belongs to the parser's storage, so the text is copied out before the
            // parser goes.
            out = Json(std::string(value));
            return true;
        }
        need(error);
        // The root container counts as level 1, which matches the count in Builder.
        out = ondemand::tree_of(root, 1, MAX_JSON_DEPTH, numbers);
        // Asked only after the tree is read, as simdjson advances through the document on demand.
        // When this is false, out is already filled, and read_json overwrites it.
        return ondemand::at_end(document);
    } catch (const ondemand::Declined&) {
        return false;
    }
}

bool read_json(const std::string& text, Json& out, JsonReadError& error, Numbers numbers) {
    if (parse_json_fast(text, out, numbers)) return true;
    Builder builder(out, numbers);
    if (Json::sax_parse(text, &builder)) return true;
    // The parse was stopped by the handler, so there is no library message; the place is searched
    // for in the text and the reason is worded here in the library's form.
    if (builder.too_deep()) {
        error.offset = first_too_deep(text);
        if (error.offset == std::string::npos) error.offset = 0;
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < error.offset; ++k)
            if (text[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        error.reason = "parse error at line " + std::to_string(line) + ", column " +
                       std::to_string(error.offset - line_start + 1) +
                       ": syntax error while parsing value - nesting deeper than " + std::to_string(MAX_JSON_DEPTH) +
                       " levels";
    } else {
        error = builder.error();
    }
    // Clears whatever the first attempt may have left in out.
    out = Json();
    return false;
}

bool parse_json_value(const std::string& text, Json& out, Numbers numbers) {
    JsonReadError ignored;
    return read_json(text, out, ignored, numbers);
}

Json number_text_value(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), NUMBER_TEXT_SUBTYPE);
}

bool is_number_text(const Json& value) {
    // The order matters: get_binary throws for a value that is not binary.
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == NUMBER_TEXT_SUBTYPE;
}

std::string number_text(const Json& value) {
    // Checked first for the same reason, so other values give an empty string instead of an
    // exception.
    if (!is_number_text(value)) return std::string();
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace wexlib
