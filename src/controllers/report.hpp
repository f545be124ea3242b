#pragma once
// The report controller: fetches one report and shows it as indented rows, as one JSON text,
// or as a dump of every text with its path.

#include "controllers/base.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace controllers {

class Report : public BaseController {
public:
    using Json = nlohmann::ordered_json;

    Report(Model& model, VarmoConsoleView& view);

    /// Connects, fetches report_name for start_date to end_date and shows report_text of it
    /// as one message. Failures of the clients and missing keys reach execute.
    int process() override;

    /// The name of the service's report endpoint for a full report name: the name itself, or
    /// the endpoint of the same report for the three names the service does not answer.
    static std::string service_report_name(const std::string& report_name);
    /// True for the aging reports (AgedReceivables, AgedPayables and their Detail forms), which
    /// the service computes as of their report_date parameter.
    static bool is_aging_report(const std::string& service_name);

    /// The text to show for a report document: the dump when debug is set, else the rendering
    /// of the flattened rows (csv, tsv) or of the document as one JSON line (json). Throws
    /// wexlib::KeyError for a header without "Time" or a column heading without "ColTitle".
    std::string report_text(Json document, bool debug, OutputFormat format);
    /// The same for a format named by text (compared lower-cased; anything else gives csv).
    std::string report_text(Json document, bool debug, const std::string& format);

    /// text with one "path = text" line appended for every text (and number, boolean or null)
    /// inside value, in document order, paths extended from path.
    std::string debug_report_object(const Json& value, std::string text, const std::string& path) const;
    /// Walks value, adding the header, heading and data rows it holds to the formatter. The
    /// texts of the heading and data rows are moved out of value into the rows.
    void parse_report_object(Json& value, int depth, const std::string& path);
    /// Adds the four header rows: the spaced report name, the period, the printed time and an
    /// empty row. Throws wexlib::KeyError when the header has no "Time".
    void parse_report_header(const Json& header);
    /// Adds the row of column titles; nothing when columns is not a list. Throws
    /// wexlib::KeyError for an element without "ColTitle".
    void parse_column_headings(Json& columns, int depth, const std::string& path);
    /// Adds one data row of the elements' values, the first indented by depth; nothing when
    /// columns is not a list.
    void parse_columns(Json& columns, int depth, const std::string& path);

    /// Writes to out what report_text(parsed body, false, format) followed by a line end shows,
    /// reading body once without building its tree: each heading, data row or header is built
    /// alone, and the text is held until body is known good. Returns false, having written
    /// nothing, for every body it leaves to report_text: one that is not a JSON object or
    /// holds a fault, a syntax error, a repeated member name, a number beyond a double, deep
    /// nesting, a header or heading that report_text refuses.
    bool stream_report(std::string_view body, OutputFormat format, std::ostream& out);

    /// Put before the first column of a data row once per level of nesting.
    const std::string indent_token = " ";

private:
    friend struct ReportStream;
    void walk(Json& value, int depth, std::string& path);
    void dump(const Json& value, std::string& text, std::string& path) const;
    /// Adds a row to the formatter (or the streaming path's sink); while keep_row_kinds is set
    /// its kind and depth are kept in row_kinds for the export writers.
    void add_row(OutputFormatter::Row row, ReportRowKind kind = ReportRowKind::data, int depth = 0);
    /// The exporting run: the seed's text for csv, tsv and json, else the flattened rows
    /// through the export writer, each with its kind and depth.
    int export_report(Json document);

    std::vector<std::pair<ReportRowKind, int>> row_kinds;
    bool keep_row_kinds = false;

    std::optional<OutputFormatter> formatter;
    std::function<void(OutputFormatter::Row&&)> row_sink; // the streaming path takes the rows
};

} // namespace controllers
