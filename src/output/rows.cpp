/*
 * Cells and rows are appended to a string the caller owns, so output can be built piece by piece
 * without collecting rows first. row puts the column separator before each cell but the first and
 * hands the cell to value, which sends strings through text and writes other types unquoted. The
 * layout and the formula guard are fixed at construction.
 */
#include "output/rows.hpp"

#include "wexlib/json/write.hpp"

bool looks_like_formula(std::string_view text) {
    if (text.empty()) return false;
    switch (text[0]) {
    case '=':
    case '+':
    case '@':
    case '\t':
    case '\r':
        return true;
    // A minus counts only before an ASCII letter, so "-A1" is a formula while "-89.50" and a lone
    // "-" stay as they are.
    case '-':
        return text.size() > 1 && ((text[1] >= 'A' && text[1] <= 'Z') || (text[1] >= 'a' && text[1] <= 'z'));
    default:
        return false;
    }
}

RowAppender::RowAppender(OutputFormat format, bool guard_formulas)
    : layout_(format_row(format).layout), guard_(guard_formulas) {
    between_texts_.append(layout_.quote).append(layout_.column_separator).append(layout_.quote);
}

void RowAppender::text(std::string& out, std::string_view text) const {
    out += layout_.quote;
    // The apostrophe goes inside the quote, so that it is the first character of the cell's
    // content: =A1 becomes '=A1 between the quotes.
    if (guard_ && looks_like_formula(text)) out += '\'';
    out += text;
    out += layout_.quote;
}

void RowAppender::value(std::string& out, const Value& value) const {
    switch (value.type()) {
    case Value::value_t::string:
        text(out, value.get_ref<const std::string&>());
        return;
    case Value::value_t::boolean:
        out += value.get<bool>() ? "True" : "False";
        return;
    case Value::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case Value::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case Value::value_t::number_float:
        out += wexlib::format_real(value.get<double>());
        return;
    case Value::value_t::null:
        return;
    case Value::value_t::object: {
        // A reference is {"value": id} with an optional "name" (and "type" on some services).
        auto id = value.find("value");
        bool reference = id != value.end() && id->is_string();
        for (const auto& item : value.items())
            if (item.key() != "value" && item.key() != "name" && item.key() != "type") reference = false;
        if (reference) {
            auto name = value.find("name");
            const std::string& shown = name != value.end() && name->is_string() ? name->get_ref<const std::string&>()
                                                                                : id->get_ref<const std::string&>();
            // A reference's name is written without quotes and so bypasses text(); the guard has
            // to be applied here as well.
            if (guard_ && looks_like_formula(shown)) out += '\'';
            out += shown;
            return;
        }
        out += wexlib::to_line_json(value);
        return;
    }
    default:
        out += wexlib::to_line_json(value);
        return;
    }
}

// No row separator is written here: the caller puts start_row before each row. A null cell still
// gets its column separator, which keeps later cells in their columns.
void RowAppender::row(std::string& out, const std::vector<Value>& cells) const {
    for (std::size_t c = 0; c < cells.size(); ++c) {
        start_cell(out, c);
        value(out, cells[c]);
    }
}
