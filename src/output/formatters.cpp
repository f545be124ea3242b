/*
 * Rows of JSON values are gathered first and joined into one text only in render. The constructor
 * turns the format into separators, a quote and list brackets; whatever it leaves unset stays
 * empty and writes nothing. render passes each cell to append_value_text, which writes strings
 * itself and leaves other types to value_text. Both read the public layout strings, so a change to
 * these shows in the next render.
 */
#include "output/formatters.hpp"

#include "wexlib/json/write.hpp"
#include "wexlib/text_util.hpp"

OutputFormatter::OutputFormatter(OutputFormat format) {
    switch (format) {
    // No quote or column separator is set here, so string cells are written raw, and "a" and "b"
    // in one row would give ab. A json row therefore needs to be one cell that already holds JSON
    // text.
    case OutputFormat::json:
        list_prefix = "[\n";
        row_separator = ",\n";
        list_suffix = "\n]";
        break;
    case OutputFormat::tsv:
        row_separator = "\n";
        column_separator = "\t";
        break;
    case OutputFormat::rfc4180:
    case OutputFormat::jsonl:
    case OutputFormat::xlsx:
        // Written by export_formats; the formatter only collects their rows (a report's),
        // laid out as csv.
    case OutputFormat::csv:
        // Texts are quoted but their quotes, commas and line ends are not escaped: scripts
        // written against this output parse it as it is. A strict CSV is a format of its own.
        row_separator = "\n";
        column_separator = ", ";
        quote_character = "\"";
        break;
    }
}

OutputFormatter::OutputFormatter(const std::string& format)
    : OutputFormatter(parse_named(FORMATS, wexlib::to_lower(format)).value_or(OutputFormat::csv)) {}

void OutputFormatter::add_row(const std::string& text) { rows_.push_back(Row {Value(text)}); }

void OutputFormatter::add_row(Row columns) { rows_.push_back(std::move(columns)); }

std::string OutputFormatter::value_text(const Value& value) const {
    switch (value.type()) {
    case Value::value_t::string:
        return quote_character + value.get_ref<const std::string&>() + quote_character;
    case Value::value_t::boolean:
        return value.get<bool>() ? "True" : "False";
    case Value::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Value::value_t::number_float:
        return wexlib::format_real(value.get<double>());
    case Value::value_t::null:
        return "";
    case Value::value_t::object: {
        // A reference is {"value": id} with an optional "name" (and "type" on some services).
        auto id = value.find("value");
        bool reference = id != value.end() && id->is_string();
        // One other member makes the object an ordinary one: {"value": "7", "name": "Rent"} gives
        // Rent, while {"value": "7", "rate": 2} is written whole as JSON.
        for (const auto& item : value.items())
            if (item.key() != "value" && item.key() != "name" && item.key() != "type") reference = false;
        if (reference) {
            auto name = value.find("name");
            return name != value.end() && name->is_string() ? name->get<std::string>() : id->get<std::string>();
        }
        return wexlib::to_line_json(value);
    }
    default:
        return wexlib::to_line_json(value);
    }
}

void OutputFormatter::append_value_text(std::string& out, const Value& value) const {
    if (value.is_string()) {
        out += quote_character;
        out += value.get_ref<const std::string&>();
        out += quote_character;
        return;
    }
    out += value_text(value);
}

std::string OutputFormatter::render() const {
    std::string out;
    // Only an estimate for reserve: 4 covers csv's two quotes and ", " around a text; longer
    // output just makes the string grow.
    size_t size = 0;
    for (const Row& row : rows_)
        for (const Value& value : row)
            if (value.is_string()) size += value.get_ref<const std::string&>().size() + 4;
    out.reserve(size + rows_.size() * 8);
    // A single row stands without brackets, and no rows give an empty text. The suffix below tests
    // the same count, which keeps the two paired.
    if (rows_.size() > 1) out += list_prefix;
    for (size_t r = 0; r < rows_.size(); ++r) {
        const Row& row = rows_[r];
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) out += column_separator;
            append_value_text(out, row[c]);
        }
        if (r + 1 < rows_.size()) out += row_separator;
    }
    if (rows_.size() > 1) out += list_suffix;
    return out;
}
