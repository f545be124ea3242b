#include "wexlib/json_parse.hpp"

#include <utility>
#include <vector>

namespace wexlib {
namespace {

using Json = nlohmann::ordered_json;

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

    explicit Builder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(binary_t&) { return false; }
    bool key(string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }

    bool end_object() {
        const std::size_t start = close();
        Json object(Json::value_t::object);
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(pending_.size() - start);
        for (std::size_t i = start; i < pending_.size(); ++i) {
            auto& [name, value] = pending_[i];
            auto same = members.end();
            for (auto it = members.begin(); it != members.end(); ++it)
                if (it->first == name) {
                    same = it;
                    break;
                }
            if (same != members.end())
                same->second = std::move(value);
            else
                // Json::object_t::emplace_back would look for the name again.
                members.Container::emplace_back(std::move(name), std::move(value));
        }
        pending_.resize(start);
        return put(std::move(object));
    }

    bool end_array() {
        const std::size_t start = close();
        Json array(Json::value_t::array);
        auto& elements = array.get_ref<Json::array_t&>();
        elements.reserve(pending_.size() - start);
        for (std::size_t i = start; i < pending_.size(); ++i) elements.push_back(std::move(pending_[i].second));
        pending_.resize(start);
        return put(std::move(array));
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Open {
        std::size_t start;  // first of its values on pending_
        std::string key;    // its own name in the enclosing object
    };

    bool put(Json&& value) {
        if (open_.empty())
            root_ = std::move(value);
        else
            pending_.emplace_back(std::move(key_), std::move(value));
        return true;
    }

    bool open() {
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
    std::vector<std::pair<std::string, Json>> pending_;
    std::string key_;
};

} // namespace

bool parse_json_value(const std::string& text, Json& out) {
    Builder builder(out);
    return Json::sax_parse(text, &builder);
}

} // namespace wexlib
