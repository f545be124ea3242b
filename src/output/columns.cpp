/*
 * Turns a comma-separated list of dotted member paths into columns and follows those paths through
 * JSON records. Parsing happens once; the picker then walks the parsed segments for each record
 * and notes which columns found a value. Those notes build up over all picked records, so the
 * warnings are complete only after the last pick.
 */
#include "output/columns.hpp"

#include "wexlib/text_util.hpp"

#include <algorithm>

namespace {

using Json = ColumnPicker::Json;

constexpr const char* MSG_NO_RECORD_HAD = "Warning: no record had %s";

// At most nine digits, so the largest index, 999999999, fits std::stoul and cannot overflow. A
// longer digit string counts as a name and finds nothing in a list.
bool is_whole_number(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// "Id,Line.0.Amount" gives the segments {Id} and {Line, 0, Amount}. On failure out keeps the
// entries before the bad one; on success error is left untouched.
bool parse_column_list(const std::string& list, std::vector<ColumnPath>& out, std::string& error) {
    out.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        ColumnPath column {entry, {}};
        std::size_t from = 0;
        for (;;) {
            const std::size_t dot = entry.find('.', from);
            column.segments.push_back(entry.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        const bool empty_segment =
            std::any_of(column.segments.begin(), column.segments.end(), [](const std::string& s) { return s.empty(); });
        // An empty entry also has one empty segment, so it is tested first to get its own message.
        // A trailing comma, as in "Id,", ends up here.
        if (entry.empty()) {
            error = "--columns: empty entry in '" + list + "'";
            return false;
        }
        if (empty_segment) {
            error = "--columns: malformed entry '" + entry + "' (a member name is missing around a dot)";
            return false;
        }
        out.push_back(std::move(column));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The result points into value and lives no longer than it. Objects are tried first, so a segment
// "0" can also name a member.
const Json* value_at_path(const Json& value, const std::vector<std::string>& segments) {
    const Json* at = &value;
    for (const std::string& segment : segments) {
        if (at->is_object()) {
            auto it = at->find(segment);
            if (it == at->end()) return nullptr;
            at = &*it;
        } else if (at->is_array() && is_whole_number(segment)) {
            const std::size_t index = static_cast<std::size_t>(std::stoul(segment));
            if (index >= at->size()) return nullptr;
            at = &(*at)[index];
        } else {
            return nullptr;
        }
    }
    return at;
}

Json ColumnPicker::pick(const Json& record) {
    picked_ = true;
    Json members = Json::object();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Json* value = value_at_path(record, columns_[i].segments);
        // A member that is present but null counts as had.
        if (value) had_[i] = true;
        members[columns_[i].text] = value ? *value : Json();
    }
    return members;
}

std::vector<std::string> ColumnPicker::unmatched_warnings() const {
    std::vector<std::string> warnings;
    if (!picked_) return warnings;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const auto same = [&](const ColumnPath& column) { return column.text == columns_[i].text; };
        // A path given twice is warned about once.
        if (!had_[i] && std::find_if(columns_.begin(), columns_.begin() + static_cast<std::ptrdiff_t>(i), same) ==
                            columns_.begin() + static_cast<std::ptrdiff_t>(i))
            warnings.push_back(wexlib::fill(MSG_NO_RECORD_HAD, {columns_[i].text}));
    }
    return warnings;
}
