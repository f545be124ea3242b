#pragma once
// The writers of a run's results, one per format (FORMATS names the one each makes): the
// formats that spreadsheets and pipes read (rfc4180, jsonl; xlsx in xlsx.cpp) and csv, tsv and
// json written record by record in the formatter's layout, so that a long listing is shown as
// it arrives instead of being held whole. Numbers that the client kept as texts
// (wexlib::Numbers::texts) are written digit for digit.

#include "output/formats.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// True for the formats written only by their writer (rfc4180, jsonl, xlsx).
inline bool is_export_format(OutputFormat format) { return format_row(format).exports; }
/// True for the formats that write rows of separated texts (csv, tsv, rfc4180).
inline bool is_text_table_format(OutputFormat format) { return format_row(format).text_table; }

/// What a flattened report row is, for the formats that show it (xlsx: bold totals, headings).
enum class ReportRowKind { title, heading, section, data, total };

/// How a writer is set up.
struct ExportOptions {
    OutputFormat format = OutputFormat::csv;
    bool header = false;         ///< a first row of column names (csv, tsv, rfc4180)
    bool bom = false;            ///< a UTF-8 byte-order mark first (csv, tsv, rfc4180)
    bool guard_formulas = false; ///< texts that look like formulas get a leading ' (csv, tsv, rfc4180)
    bool list = false;           ///< json: an array however many records (none: [])
    std::string sheet_name;      ///< xlsx: the sheet's name
    std::string workbook_path;   ///< xlsx: the file the workbook is written to
};

/// A writer of one run's results in one format. Records and report rows go in; the text to
/// show comes out through take_text (xlsx writes its workbook to a file at finish instead).
class ExportWriter {
public:
    using Json = nlohmann::ordered_json;
    using Options = ExportOptions;

    virtual ~ExportWriter() = default;

    /// Fixes the columns before the first record (the chosen fields or the --columns paths).
    /// Without it a table format takes its columns from the first record's members.
    void set_columns(std::vector<std::string> names);
    /// Adds one record: an object of the column names and their values, in column order.
    virtual void add_record(const Json& members) = 0;
    /// Adds one flattened report row; depth 0 for rows outside any section.
    virtual void add_report_row(ReportRowKind kind, int depth, const std::vector<std::string>& cells) = 0;
    /// True when add_rows_text takes rows rendered straight from an answer, as add_record
    /// would write those records (the seed's csv and tsv, json as one array, jsonl, and
    /// rfc4180 of columns set before the first record).
    virtual bool takes_rows_text() const { return false; }
    /// Adds count records already rendered as rows (joined by the format's row separator,
    /// without a list's prefix or suffix); only when takes_rows_text.
    virtual void add_rows_text(const std::string& rows, std::size_t count);
    /// Ends the output. False with error set when it cannot be completed (the workbook file).
    virtual bool finish(std::string& error);
    /// The text written since the last call, handed out for showing.
    std::string take_text();
    /// Warnings since the last call (a record member outside the columns), one line each.
    std::vector<std::string> take_warnings();

protected:
    explicit ExportWriter(Options options) : options_(std::move(options)) {}

    Options options_;
    std::optional<std::vector<std::string>> columns_;
    bool columns_set_ = false; ///< set_columns fixed the columns before any record
    std::string text_;
    std::vector<std::string> warnings_;
};

/// The writers whose columns are fixed by the first record when not given (rfc4180, xlsx).
class TableWriter : public ExportWriter {
protected:
    using ExportWriter::ExportWriter;

    /// The record's values in column order; members outside the columns are warned about once.
    std::vector<const Json*> values_in_columns(const Json& members);

private:
    std::set<std::string> warned_;
};

/// A writer for options.format: the one its row in FORMATS makes.
std::unique_ptr<ExportWriter> make_export_writer(const ExportOptions& options);

/// One compact JSON line (no line end) of value: no blanks, UTF-8 as it is, number texts
/// digit for digit. jsonl writes its records and report rows with it.
std::string to_compact_json(const nlohmann::ordered_json& value);

/// The text of a value in a table cell of the export formats: texts as they are, true/false,
/// numbers as sent, null empty, a reference as its name, anything else nested as compact JSON.
std::string cell_text(const nlohmann::ordered_json& value);

/// The rfc4180 field of a text: quoted (quotes doubled) only when it holds a comma, a quote,
/// CR or LF.
std::string rfc4180_field(const std::string& text);
