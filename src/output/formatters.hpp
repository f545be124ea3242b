#pragma once

#include "output/formats.hpp"

#include "wexlib/error.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

/// Collects rows and renders them as csv, tsv or json text.
class OutputFormatter : public wexlib::Error {
public:
    using Value = nlohmann::ordered_json;
    using Row = std::vector<Value>;

    /// A formatter for the format.
    explicit OutputFormatter(OutputFormat format = OutputFormat::csv);
    /// A formatter for a format named by text (compared lower-cased); anything else gives csv.
    explicit OutputFormatter(const std::string& format);

    /// Appends a row of one column holding the text.
    void add_row(const std::string& text);
    /// Appends the row as it is.
    void add_row(Row columns);
    /// The text of all rows; calling it again gives the same text.
    std::string render() const;

    const std::vector<Row>& rows() const { return rows_; }

    /// The text of one column value: texts quoted, True/False, whole numbers, shortest reals;
    /// null as the empty text, a reference ({"value", "name"}) as its name (or value), other
    /// nested values as one-line JSON, none of those quoted.
    std::string value_text(const Value& value) const;
    /// Appends value_text(value) to out without a temporary for texts.
    void append_value_text(std::string& out, const Value& value) const;

    std::string list_prefix, row_separator, column_separator, quote_character, list_suffix;

private:
    std::vector<Row> rows_;
};
