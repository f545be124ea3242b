#pragma once
// One record of QuickBooks Online: its entity's API class name and the service's JSON object,
// member order kept as received.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qbo {

using Json = nlohmann::ordered_json;

/// A record of one entity type; its data is always a JSON object.
class Record {
public:
    /// Builds a record of entity (an API class name such as "Invoice") from a JSON object.
    /// Throws std::invalid_argument when data is not an object.
    Record(std::string entity, Json data);

    /// The API class name.
    const std::string& entity() const { return entity_; }
    /// The member's value, null when the record has no member of that name.
    Json member(const std::string& name) const;
    /// Replaces the member's value in its place, or appends the member when absent.
    void set_member(const std::string& name, Json value);
    /// The names of all members, in the record's order.
    std::vector<std::string> member_names() const;
    /// The record's JSON as one line (wexlib::to_line_json).
    std::string json_text() const;
    /// The JSON object itself.
    const Json& data() const { return data_; }

private:
    std::string entity_;
    Json data_;
};

} // namespace qbo
