#pragma once
// The typed output settings: the format (--format, the global member "format") and the field
// choice (--fields, "fields"). FORMATS is the one table of formats: each row carries the
// format's name, the texts the formatter writes around rows and cells, whether it is a table
// of texts, its header rule and the writer it makes. The configuration schema, the option's
// choices, the formatter, the writers and the option checks read it; adding a format is one
// enum value and its row.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class OutputFormat { csv, json, tsv, rfc4180, jsonl, xlsx };

enum class FieldChoice { all, essential };

class ExportWriter;
struct ExportOptions;

/// The texts written around rows and cells: before a list of more than one row, between rows,
/// between cells, around a text cell, after such a list.
struct RowLayout {
    std::string_view list_prefix, row_separator, column_separator, quote, list_suffix;
};

/// When a format writes a first row of column names.
enum class HeaderRule {
    none,       ///< never (json, jsonl)
    on_request, ///< with --header (csv, tsv)
    by_default, ///< unless --no-header (rfc4180)
    always,     ///< always, bold and frozen (xlsx)
};

/// The layout of csv, and of the formats whose rows the formatter only collects.
inline constexpr RowLayout CSV_LAYOUT {"", "\n", ", ", "\"", ""};

/// Makes the writer of a format's export runs (defined with the writers).
using MakeWriter = std::unique_ptr<ExportWriter> (*)(const ExportOptions& options);

std::unique_ptr<ExportWriter> make_layout_writer(const ExportOptions& options);
std::unique_ptr<ExportWriter> make_rfc4180_writer(const ExportOptions& options);
std::unique_ptr<ExportWriter> make_jsonl_writer(const ExportOptions& options);
std::unique_ptr<ExportWriter> make_xlsx_writer(const ExportOptions& options);

/// One format and everything that depends on it.
struct FormatRow {
    OutputFormat value;
    std::string_view name;
    /// What the formatter writes (the formats it only collects rows for are laid out as csv).
    RowLayout layout = CSV_LAYOUT;
    /// A row is one record's (or a whole report's) JSON text.
    bool json_rows = false;
    /// Rows of separated texts: --bom and --safe-csv apply.
    bool text_table = false;
    HeaderRule header = HeaderRule::none;
    /// Written only by its writer, with numbers kept as the service sent them; the other formats
    /// keep the formatter's text (and use their writer only when an export option asks for it).
    bool exports = false;
    /// Each record is one compact JSON line: a write shows the record it saved that way.
    bool record_lines = false;
    /// A workbook file, which never goes to a terminal.
    bool workbook = false;
    MakeWriter make_writer = nullptr;
};

/// The formats, in the order the choices list them.
inline constexpr FormatRow FORMATS[] = {
    // Texts are quoted but their quotes, commas and line ends are not escaped: scripts written
    // against this output parse it as it is. A strict CSV is rfc4180.
    {.value = OutputFormat::csv,
     .name = "csv",
     .text_table = true,
     .header = HeaderRule::on_request,
     .make_writer = make_layout_writer},
    {.value = OutputFormat::json,
     .name = "json",
     .layout = {"[\n", ",\n", "", "", "\n]"},
     .json_rows = true,
     .make_writer = make_layout_writer},
    {.value = OutputFormat::tsv,
     .name = "tsv",
     .layout = {"", "\n", "\t", "", ""},
     .text_table = true,
     .header = HeaderRule::on_request,
     .make_writer = make_layout_writer},
    {.value = OutputFormat::rfc4180,
     .name = "rfc4180",
     .text_table = true,
     .header = HeaderRule::by_default,
     .exports = true,
     .make_writer = make_rfc4180_writer},
    {.value = OutputFormat::jsonl,
     .name = "jsonl",
     .exports = true,
     .record_lines = true,
     .make_writer = make_jsonl_writer},
    {.value = OutputFormat::xlsx,
     .name = "xlsx",
     .header = HeaderRule::always,
     .exports = true,
     .workbook = true,
     .make_writer = make_xlsx_writer},
};

/// The row of a format (every value has one).
constexpr const FormatRow& format_row(OutputFormat format) {
    for (const FormatRow& row : FORMATS)
        if (row.value == format) return row;
    return FORMATS[0];
}

template <typename Enum> struct NamedValue {
    Enum value;
    std::string_view name;
};

/// The field choices by name, in the order the choices list them.
inline constexpr NamedValue<FieldChoice> FIELD_CHOICES[] = {
    {FieldChoice::all, "all"},
    {FieldChoice::essential, "essential"},
};

/// The names of a table, in its order (the choices of an option or a schema enum).
template <typename Row, size_t N> std::vector<std::string> names_of(const Row (&table)[N]) {
    std::vector<std::string> names;
    for (const auto& row : table)
        names.emplace_back(row.name);
    return names;
}

/// The value named exactly text, or nullopt.
template <typename Row, size_t N>
auto parse_named(const Row (&table)[N], std::string_view text) -> std::optional<decltype(Row::value)> {
    for (const auto& row : table)
        if (row.name == text) return row.value;
    return std::nullopt;
}

/// The name of a value (empty for a value without a row).
template <typename Row, size_t N> std::string_view name_of(const Row (&table)[N], decltype(Row::value) value) {
    for (const auto& row : table)
        if (row.value == value) return row.name;
    return {};
}
