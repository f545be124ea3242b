/*
 * Keeps one record as an entity name and a JSON object; the constructor checks the object once,
 * and the member functions rely on it.
 */
#include "qbo/record.hpp"

#include "wexlib/json/write.hpp"

#include <stdexcept>

namespace qbo {

Record::Record(std::string entity, Json data) : entity_(std::move(entity)), data_(std::move(data)) {
    // Tests and names the fields, because both parameters have been moved from by now.
    if (!data_.is_object()) throw std::invalid_argument(entity_ + " data must be a JSON object");
}

// Returns a copy; a missing member and a stored null look alike.
Json Record::member(const std::string& name) const {
    auto it = data_.find(name);
    return it == data_.end() ? Json() : *it;
}

void Record::set_member(const std::string& name, Json value) {
    // ordered_json keeps an existing member in its place and appends a new one.
    data_[name] = std::move(value);
}

std::vector<std::string> Record::member_names() const {
    std::vector<std::string> names;
    for (auto it = data_.begin(); it != data_.end(); ++it)
        names.push_back(it.key());
    return names;
}

std::string Record::json_text() const { return wexlib::to_line_json(data_); }

} // namespace qbo
