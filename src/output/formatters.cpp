#include "output/formatters.hpp"

#include "wexlib/text_util.hpp"

OutputFormatter::OutputFormatter(OutputFormat format, bool guard_formulas) : cells_(format, guard_formulas) {}

OutputFormatter::OutputFormatter(const std::string& format)
    : OutputFormatter(parse_named(FORMATS, wexlib::to_lower(format)).value_or(OutputFormat::csv)) {}

void OutputFormatter::add_row(const std::string& text) { rows_.push_back(Row {Value(text)}); }

void OutputFormatter::add_row(Row columns) { rows_.push_back(std::move(columns)); }

std::string OutputFormatter::render() const {
    std::string out;
    size_t size = 0;
    for (const Row& row : rows_)
        for (const Value& value : row)
            if (value.is_string()) size += value.get_ref<const std::string&>().size() + 4;
    out.reserve(size + rows_.size() * 8);
    cells_.open_list(out, rows_.size());
    for (size_t r = 0; r < rows_.size(); ++r) {
        cells_.start_row(out, r);
        cells_.row(out, rows_[r]);
    }
    cells_.close_list(out, rows_.size());
    return out;
}
