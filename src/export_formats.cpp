/*
 * Turns records and report rows into one of six output formats: csv, tsv, json, rfc4180, jsonl or
 * xlsx. make_export_writer picks the writer for the format; records or report rows are then added
 * one at a time, and finish closes the output. The text writers gather their output in text_,
 * which take_text drains, so a caller can pass it on in pieces; the xlsx writer fills a workbook
 * instead and writes its file in finish. Writers that show a header take the column names from
 * set_columns or else from the first record, so set_columns has to come before any record. The
 * path functions near the end split a column list into member names and follow them into a record.
 */
#include "export_formats.hpp"

#include "formatters.hpp"
#include "wexlib/json/read.hpp"
#include "wexlib/json/write.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

namespace {

using Json = ExportWriter::Json;

// The UTF-8 byte order mark. The writers append it in their constructors so that it precedes all
// other text.
constexpr const char* BOM = "\xEF\xBB\xBF";
// The "%s" here and in the next message is found and replaced by position; without it find gives
// npos and replace throws.
constexpr const char* MSG_OUTSIDE_COLUMNS =
    "Warning: member %s is not among the columns the first record set; name every column with --columns";
constexpr const char* MSG_CELL_CUT =
    "Warning: a text in column %s is longer than the 32767 characters an Excel cell holds; the cell keeps the first "
    "32767";

// At most nine digits are accepted, so the std::stoul in value_at_path cannot overflow: 999999999
// fits in 32 bits. Leading zeros pass, so "007" counts as 7.
bool is_whole_number(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The member names of a record, which become the columns when none were given.
std::vector<std::string> member_names(const Json& members) {
    std::vector<std::string> names;
    for (auto it = members.begin(); it != members.end(); ++it)
        names.push_back(it.key());
    return names;
}

// A reference is {"value": id} with an optional "name" (and "type" on some services).
const Json* reference_text(const Json& value) {
    if (!value.is_object()) return nullptr;
    auto id = value.find("value");
    if (id == value.end() || !id->is_string()) return nullptr;
    // One member beyond these three makes the object plain data: {"value":"5","name":"Sales"} is a
    // reference, {"value":"5","Qty":2} is not and ends up as JSON in the cell.
    for (const auto& item : value.items())
        if (item.key() != "value" && item.key() != "name" && item.key() != "type") return nullptr;
    auto name = value.find("name");
    // The pointer leads into value and is valid only as long as value is. A name that is absent or
    // not a text falls back to the id.
    return name != value.end() && name->is_string() ? &*name : &*id;
}

// Walks the value itself instead of dumping it whole, because numbers held as binary or as a
// double need their own text wherever they are nested. The recursion goes as deep as the value
// does.
void append_compact(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            // Dumping the key as a JSON text quotes and escapes it; the replace handler
            // substitutes invalid UTF-8 where the default handler would throw.
            out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ':';
            append_compact(out, it.value());
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ',';
            append_compact(out, value[i]);
        }
        out += ']';
        return;
    }
    // A binary value carries the text of a number, which goes out without quotes.
    case Json::value_t::binary:
        out += wexlib::number_text(value);
        return;
    case Json::value_t::number_float:
        out += wexlib::format_real(value.get<double>());
        return;
    default:
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
}

// The text of a value in a table cell: texts as they are, true/false, numbers as sent, null
// empty, a reference as its name, anything else nested as compact JSON.
std::string cell_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return value.get<std::string>();
    case Json::value_t::null:
        return std::string();
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Json::value_t::object:
        if (const Json* name = reference_text(value)) return name->get<std::string>();
        return to_compact_json(value);
    default:
        return to_compact_json(value);
    }
}

// ---- the seed's csv, tsv and json, one record at a time ------------------------------------

class SeedWriter : public ExportWriter {
public:
    // The format is read from options_, since the parameter has already been moved into the base
    // class by then.
    explicit SeedWriter(Options options) : ExportWriter(std::move(options)), formatter_(options_.format) {
        if (options_.bom) text_ += BOM;
    }

    void add_record(const Json& members) override {
        if (options_.format == OutputFormat::json) {
            std::string line = wexlib::to_line_json(members);
            if (options_.list) {
                text_ += count_ == 0 ? formatter_.list_prefix : formatter_.row_separator;
                text_ += line;
            } else if (count_ == 0) {
                // A lone record is shown without list marks, and whether a second one follows is
                // not yet known, so the first is held back until the next record or finish.
                first_ = std::move(line);
            } else {
                // The second record proves there is a list: the prefix and the held record go out
                // first, then the separator and this record. From the third on, separator and
                // record are enough.
                if (count_ == 1) {
                    text_ += formatter_.list_prefix;
                    text_ += first_;
                    first_.clear();
                }
                text_ += formatter_.row_separator;
                text_ += line;
            }
            ++count_;
            return;
        }
        if (!columns_) columns_ = member_names(members);
        write_header();
        std::size_t c = 0;
        // Values go out in the record's own order and are not matched to columns_ by name, so a
        // record must already hold its members in column order.
        for (auto it = members.begin(); it != members.end(); ++it, ++c) {
            if (c) text_ += formatter_.column_separator;
            formatter_.append_value_text(text_, it.value());
        }
        text_ += '\n';
        ++count_;
    }

    void add_report_row(ReportRowKind, int, const std::vector<std::string>& cells) override {
        append_line(cells);
        ++count_;
    }

    // A header of the first record's names needs the record itself.
    bool takes_rows_text() const override {
        // As json, ready-made text fits only a list, because a single record outside a list has to
        // pass through first_. As csv or tsv, it fits when no header is wanted or its names are
        // already known.
        return options_.format == OutputFormat::json ? options_.list : !options_.header || columns_;
    }

    // The rows must already be joined by the format's separator, with none at the end; count says
    // how many records they hold, so that later separators and the closing come out right.
    void add_rows_text(const std::string& rows, std::size_t count) override {
        if (count == 0) return;
        if (options_.format == OutputFormat::json) {
            text_ += count_ == 0 ? formatter_.list_prefix : formatter_.row_separator;
            text_ += rows;
        } else {
            write_header();
            text_ += rows;
            text_ += '\n';
        }
        count_ += count;
    }

    bool finish(std::string&) override {
        if (options_.format == OutputFormat::json) {
            // For a list, no records give "[]" and one or more need only the suffix. Outside a
            // list, one record is the held first_ and two or more were opened as a list, so they
            // get the suffix too.
            if (options_.list && count_ == 0) text_ += "[]";
            if (!options_.list && count_ == 1) text_ += first_;
            if (count_ > 1 || (options_.list && count_ == 1)) text_ += formatter_.list_suffix;
            text_ += '\n';
            return true;
        }
        // Columns that were given still produce a header when no record came, and then no empty
        // line is added.
        write_header();
        // The seed shows an empty listing as one empty line.
        if (count_ == 0 && !header_written_) text_ += '\n';
        return true;
    }

private:
    void write_header() {
        // The guard lets this be called before each record and again in finish; the header goes
        // out once, as soon as the names are known.
        if (!options_.header || header_written_ || !columns_) return;
        header_written_ = true;
        append_line(*columns_);
    }

    // A line of texts, each shown as the seed's format shows a text.
    void append_line(const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c) text_ += formatter_.column_separator;
            formatter_.append_value_text(text_, Json(cells[c]));
        }
        text_ += '\n';
    }

    OutputFormatter formatter_;
    // Records and rows so far; it decides between prefix and separator and how finish closes the
    // text.
    std::size_t count_ = 0;
    // The json text of the first record while it is the only one outside a list; emptied once a
    // second arrives.
    std::string first_;
    bool header_written_ = false;
};

// ---- the table formats: the columns fixed by the first record when not given ---------------

class TableWriter : public ExportWriter {
protected:
    using ExportWriter::ExportWriter;

    // The record's values in column order; members outside the columns are warned about once.
    std::vector<const Json*> values_in_columns(const Json& members) {
        if (!columns_) columns_ = member_names(members);
        // A null pointer marks a column this record has no member for. The others point into
        // members, so they are valid only while the record lives.
        std::vector<const Json*> values(columns_->size(), nullptr);
        std::size_t c = 0;
        for (auto it = members.begin(); it != members.end(); ++it, ++c) {
            // Members usually come in column order: try the same place first.
            if (c < columns_->size() && (*columns_)[c] == it.key()) {
                values[c] = &it.value();
                continue;
            }
            // With columns Id, Name and a record holding Name, Id, both places differ, so each
            // member is searched for and lands in its own column.
            auto at = std::find(columns_->begin(), columns_->end(), it.key());
            if (at != columns_->end()) {
                values[static_cast<std::size_t>(at - columns_->begin())] = &it.value();
            } else if (warned_.insert(it.key()).second) {
                std::string message = MSG_OUTSIDE_COLUMNS;
                warnings_.push_back(message.replace(message.find("%s"), 2, it.key()));
            }
        }
        return values;
    }

    // Names already warned about, so a member that recurs in a thousand records gives one warning.
    std::set<std::string> warned_;
};

// Comma-separated text with CRLF line ends and quoted fields. Unlike SeedWriter it places values
// by column name, so records may differ in members and order.
class Rfc4180Writer : public TableWriter {
public:
    explicit Rfc4180Writer(Options options) : TableWriter(std::move(options)) {
        if (options_.bom) text_ += BOM;
    }

    void add_record(const Json& members) override {
        const std::vector<const Json*> values = values_in_columns(members);
        // Must follow values_in_columns, which sets the column names from the first record when
        // none were given.
        write_header();
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (c) text_ += ',';
            // A missing member leaves its field empty, but the comma before it is still written,
            // so later values stay in their columns.
            if (values[c]) text_ += rfc4180_field(cell_text(*values[c]));
        }
        text_ += "\r\n";
    }

    void add_report_row(ReportRowKind, int, const std::vector<std::string>& cells) override { append_line(cells); }

    bool finish(std::string&) override {
        write_header();
        return true;
    }

private:
    void write_header() {
        if (!options_.header || header_written_ || !columns_) return;
        header_written_ = true;
        append_line(*columns_);
    }

    void append_line(const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c) text_ += ',';
            text_ += rfc4180_field(cells[c]);
        }
        text_ += "\r\n";
    }

    bool header_written_ = false;
};

// One compact JSON text per line. Nothing spans lines, so there is no header, no held record and
// nothing left for finish to close.
class JsonlWriter : public ExportWriter {
public:
    explicit JsonlWriter(Options options) : ExportWriter(std::move(options)) {}

    void add_record(const Json& members) override {
        append_compact(text_, members);
        text_ += '\n';
    }

    void add_report_row(ReportRowKind, int, const std::vector<std::string>& cells) override {
        // A report row has no member names, so its cells become a JSON array of texts.
        append_compact(text_, Json(cells));
        text_ += '\n';
    }

    bool takes_rows_text() const override { return true; }

    // The rows come joined by line feeds without a last one, which is added here; an empty batch
    // must not leave a blank line.
    void add_rows_text(const std::string& rows, std::size_t count) override {
        if (count == 0) return;
        text_ += rows;
        text_ += '\n';
    }
};

// ---- xlsx -------------------------------------------------------------------------------

constexpr lxw_row_t XLSX_MAX_ROWS = 1048576;
constexpr std::size_t XLSX_MAX_TEXT = 32767;
// Limits for a column's width in characters; finish applies them to the longest text plus one.
constexpr double MIN_WIDTH = 8, MAX_WIDTH = 60;

// A date cell's parts for a text of the form YYYY-MM-DD that names a real day.
bool date_parts(const std::string& text, lxw_datetime& out) {
    // The length is tested first, which keeps every index below within the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int y = std::atoi(text.substr(0, 4).c_str()), m = std::atoi(text.substr(5, 2).c_str()),
              d = std::atoi(text.substr(8, 2).c_str());
    static const int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February passes with 29 days here and the next line settles leap years: 2023-02-29 and
    // 1900-02-29 are refused, 2000-02-29 is accepted. Years before 1900 are refused because
    // Excel's default dates start there.
    if (y < 1900 || m < 1 || m > 12 || d < 1 || d > DAYS[m - 1]) return false;
    if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
    out = lxw_datetime {y, m, d, 0, 0, 0.0};
    return true;
}

// A report amount: an optional minus, digits and exactly two decimals ("4427.30", "-89.50").
bool is_amount(const std::string& text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t dot = text.find('.');
    // For "-89.50", i is 1, dot is 3 and the size 6 equals dot + 3. ".50" fails because no digit
    // precedes the dot, "12.5" because its size is not dot + 3.
    if (dot == std::string::npos || dot == i || text.size() != dot + 3) return false;
    for (; i < text.size(); ++i)
        if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "é" takes two
// bytes and counts as one.
std::size_t display_length(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

// Excel's sheet names: at most 31 characters, none of []:*?/\ .
std::string sheet_name_of(const std::string& name) {
    std::string out;
    for (char c : name)
        if (std::string_view("[]:*?/\\").find(c) == std::string_view::npos) out += c;
    if (display_length(out) > 31) {
        // Stops at the first byte of the 32nd character, so the cut keeps 31 whole characters and
        // does not split one of several bytes.
        std::size_t n = 0, i = 0;
        for (; i < out.size(); ++i)
            if ((static_cast<unsigned char>(out[i]) & 0xc0) != 0x80 && n++ == 31) break;
        out.resize(i);
    }
    return out.empty() ? "Sheet1" : out;
}

// How many bytes of a text fit in one cell: Excel holds 32767 characters counted in UTF-16
// units (a character beyond the Basic Multilingual Plane counts twice), and libxlsxwriter
// refuses a longer text, leaving the cell empty.
std::size_t cell_fit(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xc0) == 0x80) continue;
        // A first byte of 0xF0 or more starts a four-byte character, which takes two UTF-16 units.
        // After 32766 plain letters such a character brings units to 32768, so the cut falls
        // before it, at byte 32766.
        units += c >= 0xf0 ? 2 : 1;
        if (units > XLSX_MAX_TEXT) return i;
    }
    return text.size();
}

// Writes one worksheet through libxlsxwriter. Constant memory mode needs rows in ascending order,
// so both kinds of row take their place from next_row. The writer owns the workbook until finish
// closes it or the destructor frees it.
class XlsxWriter : public TableWriter {
public:
    explicit XlsxWriter(Options options) : TableWriter(std::move(options)) {
        lxw_workbook_options workbook_options {};
        // Rows go to disk as they are finished, so a long listing keeps its memory flat.
        workbook_options.constant_memory = LXW_TRUE;
        workbook_ = workbook_new_opt(options_.workbook_path.c_str(), &workbook_options);
        // A failure here is not reported at once: sheet_ stays null, the add methods do nothing,
        // and finish gives the error.
        if (!workbook_) return;
        sheet_ = workbook_add_worksheet(workbook_, sheet_name_of(options_.sheet_name).c_str());
        bold_ = workbook_add_format(workbook_);
        format_set_bold(bold_);
        date_ = workbook_add_format(workbook_);
        format_set_num_format(date_, "yyyy-mm-dd");
    }

    ~XlsxWriter() override {
        // A workbook that was not finished is dropped: closing would write the file.
        if (workbook_) lxw_workbook_free(workbook_);
    }

    void add_record(const Json& members) override {
        if (!sheet_) return;
        // This may set columns_, which write_record_header needs, and the header must take row 0
        // before next_row claims a row for the record.
        const std::vector<const Json*> values = values_in_columns(members);
        write_record_header();
        if (!next_row()) return;
        for (std::size_t col = 0; col < values.size(); ++col)
            if (values[col]) write_value(static_cast<lxw_col_t>(col), *values[col]);
    }

    void add_report_row(ReportRowKind kind, int depth, const std::vector<std::string>& cells) override {
        if (!sheet_) return;
        // Kept before next_row moves row_ on; the cells below belong to this row.
        const lxw_row_t row = row_;
        if (!next_row()) return;
        const bool bold = kind == ReportRowKind::total || kind == ReportRowKind::heading ||
                          (kind == ReportRowKind::title && row == 0);
        // Excel has at most seven outline levels, so a depth of 9 is shown as 7.
        const int level = std::clamp(depth, 0, 7);
        if (level > 0 && kind != ReportRowKind::title && kind != ReportRowKind::heading) {
            lxw_row_col_options outline {};
            outline.level = static_cast<uint8_t>(level);
            worksheet_set_row_opt(sheet_, row, LXW_DEF_ROW_HEIGHT, nullptr, &outline);
        }
        if (kind == ReportRowKind::heading) worksheet_freeze_panes(sheet_, row + 1, 0);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            std::string text = cells[c];
            lxw_format* format = bold ? bold_ : nullptr;
            if (c == 0 && level > 0 && kind != ReportRowKind::title && kind != ReportRowKind::heading) {
                // The flattening indents the first cell with blanks; here the cell's indent shows it.
                const std::size_t blanks = std::min(text.find_first_not_of(' '), text.size());
                // Removes at most depth blanks, one for each level of the flattening; further
                // blanks belong to the text. The unclamped depth is used, so depth 9 loses nine
                // blanks although the cell is indented by 7.
                text.erase(0, std::min<std::size_t>(blanks, static_cast<std::size_t>(depth)));
                format = indent_format(level, bold);
            }
            const lxw_col_t col = static_cast<lxw_col_t>(c);
            lxw_datetime when {};
            // The first column holds the row's label, so even a label that looks like an amount
            // stays a text.
            if (kind != ReportRowKind::title && c > 0 && is_amount(text)) {
                write_number(row, col, text, money_format(bold), format);
                // Two characters more leave room for the thousands separators: "4427.30" is shown
                // as "4,427.30".
                widen(col, text.size() + 2);
            } else if (kind == ReportRowKind::data && date_parts(text, when)) {
                worksheet_write_datetime(sheet_, row, col, &when, date_);
                widen(col, 10);
            } else if (!text.empty()) {
                write_text(row, col, text, format);
                // Titles spill over the empty cells beside them: they set no width.
                if (kind != ReportRowKind::title)
                    widen(col, display_length(text) + static_cast<std::size_t>(2 * level));
            }
        }
    }

    bool finish(std::string& error) override {
        // Without its sheet (libxlsxwriter found no place for its temporary file) the
        // workbook would be written empty.
        if (!workbook_ || !sheet_) {
            error = "cannot create the workbook";
            return false;
        }
        // Writes the header of given columns when no record came; after a record it does nothing.
        write_record_header();
        for (std::size_t c = 0; c < widths_.size(); ++c)
            worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 std::clamp(widths_[c] + 1, MIN_WIDTH, MAX_WIDTH), nullptr);
        lxw_workbook* workbook = workbook_;
        // workbook_close frees the workbook even when it fails, so the member is cleared first to
        // keep the destructor from freeing it again.
        workbook_ = nullptr;
        const lxw_error result = workbook_close(workbook);
        // Tested after closing, so the workbook is released in this case too; this error takes
        // precedence over one from closing.
        if (too_many_rows_) {
            error = "a worksheet holds at most 1048576 rows";
            return false;
        }
        if (result != LXW_NO_ERROR) {
            error = lxw_strerror(result);
            return false;
        }
        return true;
    }

private:
    bool next_row() {
        if (row_ >= XLSX_MAX_ROWS) {
            too_many_rows_ = true;
            return false;
        }
        ++row_;
        return true;
    }

    void write_record_header() {
        if (header_written_ || !columns_ || !sheet_) return;
        header_written_ = true;
        for (std::size_t c = 0; c < columns_->size(); ++c) {
            write_text(0, static_cast<lxw_col_t>(c), (*columns_)[c], bold_);
            widen(static_cast<lxw_col_t>(c), display_length((*columns_)[c]));
        }
        worksheet_freeze_panes(sheet_, 1, 0);
        // Row 0 is the header's, so the first record gets row 1.
        row_ = 1;
    }

    void write_value(lxw_col_t col, const Json& value) {
        // next_row has already moved on, so the record's own row is one back.
        const lxw_row_t row = row_ - 1;
        lxw_datetime when {};
        switch (value.type()) {
        case Json::value_t::null:
            return;
        case Json::value_t::boolean:
            worksheet_write_boolean(sheet_, row, col, value.get<bool>() ? 1 : 0, nullptr);
            widen(col, 5);
            return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
        case Json::value_t::binary: {
            const std::string text =
                wexlib::is_number_text(value) ? wexlib::number_text(value) : to_compact_json(value);
            write_number(row, col, text, nullptr, nullptr);
            widen(col, text.size());
            return;
        }
        case Json::value_t::string:
            if (is_date_column(col) && date_parts(value.get_ref<const std::string&>(), when)) {
                worksheet_write_datetime(sheet_, row, col, &when, date_);
                widen(col, 10);
                return;
            }
            [[fallthrough]];
        default: {
            const std::string text = cell_text(value);
            // An empty text writes no cell, the same as null.
            if (text.empty()) return;
            write_text(row, col, text, nullptr);
            widen(col, display_length(text));
        }
        }
    }

    // The service names its date members ...Date (TxnDate, DueDate, ShipDate); any other member
    // that only looks like a date (a DocNumber "2026-01-05") stays the text it is.
    bool is_date_column(lxw_col_t col) const {
        if (!columns_ || col >= columns_->size()) return false;
        const std::string& name = (*columns_)[col];
        // A column may be a dotted path, and only its last name counts: "Line.0.ServiceDate" is
        // judged by "ServiceDate". The ending is compared with its case.
        const std::size_t dot = name.rfind('.');
        const std::string last = dot == std::string::npos ? name : name.substr(dot + 1);
        return last.size() >= 4 && last.compare(last.size() - 4, 4, "Date") == 0;
    }

    void write_text(lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* format) {
        const std::size_t fit = cell_fit(text);
        if (fit == text.size()) {
            worksheet_write_string(sheet_, row, col, text.c_str(), format);
            return;
        }
        // One warning per column, however many of its cells are cut. Without a column name, as in
        // a report, the column is given by its number from 1.
        if (cut_columns_.insert(col).second) {
            std::string message = MSG_CELL_CUT;
            const std::string name = columns_ && col < columns_->size() ? (*columns_)[col] : std::to_string(col + 1);
            warnings_.push_back(message.replace(message.find("%s"), 2, name));
        }
        worksheet_write_string(sheet_, row, col, text.substr(0, fit).c_str(), format);
    }

    // A number beyond a double (a report's amount is a text of any length) stays a text: an
    // infinite number cell makes the workbook unreadable to Excel.
    void write_number(lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* format,
                      lxw_format* text_format) {
        double number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The whole text must be read as a finite number; "1e999" is out of range and "12x" leaves
        // a rest, so both are written as texts.
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
            write_text(row, col, text, text_format);
            return;
        }
        worksheet_write_number(sheet_, row, col, number, format);
    }

    void widen(lxw_col_t col, std::size_t length) {
        // Widths grow as columns appear and are applied in finish, when the longest text of each
        // is known.
        if (widths_.size() <= col) widths_.resize(col + 1, 0);
        widths_[col] = std::max(widths_[col], static_cast<double>(length));
    }

    lxw_format* indent_format(int level, bool bold) {
        // The reference goes into the map, where a new key starts as null, so the format made
        // below is kept and shared by later cells of the same level and weight.
        lxw_format*& format = indents_[{level, bold}];
        if (!format) {
            format = workbook_add_format(workbook_);
            format_set_indent(format, static_cast<uint8_t>(level));
            if (bold) format_set_bold(format);
        }
        return format;
    }

    lxw_format* money_format(bool bold) {
        lxw_format*& format = bold ? money_bold_ : money_;
        if (!format) {
            format = workbook_add_format(workbook_);
            format_set_num_format(format, "#,##0.00");
            if (bold) format_set_bold(format);
        }
        return format;
    }

    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_format* date_ = nullptr;
    lxw_format* money_ = nullptr;
    lxw_format* money_bold_ = nullptr;
    std::map<std::pair<int, bool>, lxw_format*> indents_;
    std::vector<double> widths_;
    std::set<lxw_col_t> cut_columns_;
    // The next free row, which is also the number of rows used.
    lxw_row_t row_ = 0;
    bool header_written_ = false;
    bool too_many_rows_ = false;
};

} // namespace

bool parse_column_list(const std::string& list, std::vector<ColumnPath>& out, std::string& error) {
    // Cleared even when parsing fails; after an error, out holds the entries before the bad one.
    out.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        ColumnPath column {entry, {}};
        std::size_t from = 0;
        for (;;) {
            const std::size_t dot = entry.find('.', from);
            // "Line.0.Amount" gives the segments Line, 0 and Amount; an entry without a dot gives
            // itself.
            column.segments.push_back(entry.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        const bool empty_segment =
            std::any_of(column.segments.begin(), column.segments.end(), [](const std::string& s) { return s.empty(); });
        // An empty entry also has an empty segment, so it is tested first to get its own message.
        // An empty list and a trailing comma, as in "Id,", both end here.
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

// Follows one segment per level: a member name in an object, a position from 0 in an array.
// Returns null when a step leads nowhere, and value itself for no segments. The result points into
// value, so it must not outlive it.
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

bool is_export_format(OutputFormat format) {
    return format == OutputFormat::rfc4180 || format == OutputFormat::jsonl || format == OutputFormat::xlsx;
}

bool is_text_table_format(OutputFormat format) {
    return format == OutputFormat::csv || format == OutputFormat::tsv || format == OutputFormat::rfc4180;
}

void ExportWriter::set_columns(std::vector<std::string> names) { columns_ = std::move(names); }

bool ExportWriter::finish(std::string&) { return true; }

// The base drops the text, so ask takes_rows_text before handing any over.
void ExportWriter::add_rows_text(const std::string&, std::size_t) {}

std::string ExportWriter::take_text() {
    std::string out;
    // The swap leaves text_ empty, so each call returns what was added since the last one.
    out.swap(text_);
    return out;
}

std::vector<std::string> ExportWriter::take_warnings() {
    std::vector<std::string> out;
    out.swap(warnings_);
    return out;
}

std::unique_ptr<ExportWriter> make_export_writer(ExportWriter::Options options) {
    switch (options.format) {
    case OutputFormat::csv:
    case OutputFormat::tsv:
    case OutputFormat::json:
        return std::make_unique<SeedWriter>(std::move(options));
    case OutputFormat::rfc4180:
        return std::make_unique<Rfc4180Writer>(std::move(options));
    case OutputFormat::jsonl:
        return std::make_unique<JsonlWriter>(std::move(options));
    case OutputFormat::xlsx:
        return std::make_unique<XlsxWriter>(std::move(options));
    }
    // Reached by a format value outside the cases above; the caller then gets a null pointer.
    return nullptr;
}

std::string to_compact_json(const Json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

std::string rfc4180_field(const std::string& text) {
    // Quotes are added only around a text with a comma, a quote or a line break. Inside them each
    // quote is doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}
