#pragma once
// The row and cell appenders of the formats the formatter lays out (csv, tsv, json): the
// formatter, the record writers and the fast readers of answers and reports (which render rows
// straight from the service's text) all write their rows and cells with these, so that the
// bytes have one implementation.

#include "output/formats.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// True for a text that a spreadsheet would take as a formula: one that begins with "=", "+",
/// "@", a tab, a carriage return, or "-" followed by a letter.
bool looks_like_formula(std::string_view text);

/// Writes rows of cells in one format's layout, piece by piece.
class RowAppender {
public:
    using Value = nlohmann::ordered_json;

    /// The layout of format. With guard_formulas, a text cell that looks like a formula is
    /// written with a leading apostrophe, which spreadsheets show and do not run.
    explicit RowAppender(OutputFormat format, bool guard_formulas = false);

    const RowLayout& layout() const { return layout_; }

    /// Before row index: the row separator, except before the first row.
    void start_row(std::string& out, std::size_t index) const {
        if (index) out += layout_.row_separator;
    }
    /// Before cell index of a row: the column separator, except before the first cell.
    void start_cell(std::string& out, std::size_t index) const {
        if (index) out += layout_.column_separator;
    }
    /// A text cell: the quote, the text unchanged (nothing inside is escaped), the quote.
    void text(std::string& out, std::string_view text) const;
    /// The parts of text cells written in pieces, for readers that decode a text straight into
    /// out: open_text, the text, close_text (next_text between two cells). They guard nothing:
    /// such a reader leaves guarded texts to text().
    void open_text(std::string& out) const { out += layout_.quote; }
    void close_text(std::string& out) const { out += layout_.quote; }
    /// close_text, the column separator, open_text.
    void next_text(std::string& out) const { out += between_texts_; }

    /// A column value: a text as text() writes it; True or False; a whole number's digits; a
    /// real's shortest text (100.0, 2.5); null as nothing; a reference ({"value", "name"}) as
    /// its name (or value); anything else nested as one-line JSON. Only texts are quoted.
    void value(std::string& out, const Value& value) const;
    /// The row's values, as value() writes them, between column separators.
    void row(std::string& out, const std::vector<Value>& cells) const;
    /// Before the rows of a list: the list prefix when there is more than one row.
    void open_list(std::string& out, std::size_t rows) const {
        if (rows > 1) out += layout_.list_prefix;
    }
    /// After the rows of a list: the list suffix when there is more than one row.
    void close_list(std::string& out, std::size_t rows) const {
        if (rows > 1) out += layout_.list_suffix;
    }

private:
    RowLayout layout_;
    std::string between_texts_;
    bool guard_;
};
