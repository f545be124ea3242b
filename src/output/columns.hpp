#pragma once
// The --columns setting: member paths parsed once where the option is read, and the picking of
// those paths out of records.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/// One column chosen by --columns: the path as typed and its segments ("Line.0.Amount").
struct ColumnPath {
    std::string text;
    std::vector<std::string> segments;
};

/// Parses a comma-separated list of member paths. False, with error naming the entry, for an
/// empty list, an empty entry or an entry with an empty segment (a leading, trailing or
/// doubled dot).
bool parse_column_list(const std::string& list, std::vector<ColumnPath>& out, std::string& error);

/// The value at a path below value: each segment names a member of an object, or, when it is
/// a whole number, an element of a list. nullptr when any step is missing.
const nlohmann::ordered_json* value_at_path(const nlohmann::ordered_json& value,
                                            const std::vector<std::string>& segments);

/// Picks the values of the columns out of records, and remembers which paths no record had.
class ColumnPicker {
public:
    using Json = nlohmann::ordered_json;

    explicit ColumnPicker(const std::vector<ColumnPath>& columns) : columns_(columns), had_(columns.size()) {}

    /// An object of each column's path text and the record's value there (null where it has none).
    Json pick(const Json& record);
    /// One warning for each path that no picked record had; none when no record was picked.
    std::vector<std::string> unmatched_warnings() const;

private:
    const std::vector<ColumnPath>& columns_;
    std::vector<bool> had_;
    bool picked_ = false;
};
