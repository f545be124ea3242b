#pragma once

#include "output/formats.hpp"
#include "output/rows.hpp"

#include "wexlib/error.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

/// Collects rows and renders them as csv, tsv or json text.
class OutputFormatter : public wexlib::Error {
public:
    using Value = nlohmann::ordered_json;
    using Row = std::vector<Value>;

    /// A formatter for the format (the formats it only collects rows for are laid out as csv).
    /// With guard_formulas, texts that look like formulas get a leading apostrophe.
    explicit OutputFormatter(OutputFormat format = OutputFormat::csv, bool guard_formulas = false);
    /// A formatter for a format named by text (compared lower-cased); anything else gives csv.
    explicit OutputFormatter(const std::string& format);

    /// Appends a row of one column holding the text.
    void add_row(const std::string& text);
    /// Appends the row as it is.
    void add_row(Row columns);
    /// The text of all rows; calling it again gives the same text.
    std::string render() const;

    const std::vector<Row>& rows() const { return rows_; }
    /// The texts written around rows and cells.
    const RowLayout& layout() const { return cells_.layout(); }
    /// The appender of the rows and cells, for those who write rows without collecting them.
    const RowAppender& cells() const { return cells_; }

private:
    RowAppender cells_;
    std::vector<Row> rows_;
};
