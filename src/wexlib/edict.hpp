#pragma once
// The configuration record: an ordered map of members read and written by name.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wexlib {

class edict {
public:
    using Json = nlohmann::ordered_json;

    edict() : data_(Json::object()) {}
    /// Builds the record from a map, keeping its member order; a non-object gives an empty record.
    explicit edict(const Json& map) : data_(map.is_object() ? map : Json::object()) {}

    /// The member's value, or null when the record has no such member.
    Json get(const std::string& name) const {
        auto it = data_.find(name);
        return it == data_.end() ? Json() : *it;
    }
    /// The member's text, or an empty text when it is absent or not a text.
    std::string get_text(const std::string& name) const {
        auto it = data_.find(name);
        return it != data_.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    bool has(const std::string& name) const { return data_.contains(name); }
    /// Replaces the member's value in place, or appends the member at the end.
    void set(const std::string& name, Json value) { data_[name] = std::move(value); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& item : data_.items())
            out.push_back(item.key());
        return out;
    }
    const Json& json() const { return data_; }

private:
    Json data_;
};

} // namespace wexlib
