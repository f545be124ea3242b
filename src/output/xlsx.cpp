// The xlsx writer: the one file that includes libxlsxwriter's header.

#include "output/export_formats.hpp"

#include "wexlib/json/read.hpp"
#include "wexlib/text_util.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

namespace {

using Json = ExportWriter::Json;

constexpr const char* MSG_CELL_CUT =
    "Warning: a text in column %s is longer than the 32767 characters an Excel cell holds; the cell keeps the first "
    "32767";
constexpr const char* MONEY = "#,##0.00";

constexpr lxw_row_t XLSX_MAX_ROWS = 1048576;
constexpr std::size_t XLSX_MAX_TEXT = 32767;
constexpr double MIN_WIDTH = 8, MAX_WIDTH = 60;

// A date cell's parts for a text of the form YYYY-MM-DD that names a real day.
bool date_parts(const std::string& text, lxw_datetime& out) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int y = std::atoi(text.substr(0, 4).c_str()), m = std::atoi(text.substr(5, 2).c_str()),
              d = std::atoi(text.substr(8, 2).c_str());
    static const int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || m < 1 || m > 12 || d < 1 || d > DAYS[m - 1]) return false;
    if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
    out = lxw_datetime {y, m, d, 0, 0, 0.0};
    return true;
}

// A report amount: an optional minus, digits and exactly two decimals ("4427.30", "-89.50").
bool is_amount(const std::string& text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || dot == i || text.size() != dot + 3) return false;
    for (; i < text.size(); ++i)
        if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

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
        units += c >= 0xf0 ? 2 : 1;
        if (units > XLSX_MAX_TEXT) return i;
    }
    return text.size();
}

// What a record column holds, by the member its path ends in. The service names its date
// members ...Date (TxnDate, DueDate, ShipDate) and its ids ...Id; its amounts are the numbers
// of members named for money (TotalAmt, Balance, UnitPrice, PurchaseCost, TotalTax, ...), while
// counts and rates (Qty, LineNum, DueDays, RateValue) stay plain numbers. A member that only
// looks like a date (a DocNumber "2026-01-05") stays the text it is.
enum class ColumnKind { plain, date, amount, id };

ColumnKind column_kind(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::string_view last = std::string_view(path).substr(dot == std::string::npos ? 0 : dot + 1);
    if (last.ends_with("Date")) return ColumnKind::date;
    if (last.ends_with("Id")) return ColumnKind::id;
    for (const std::string_view money : {"Amt", "Amount", "Balance", "Price", "Cost", "Credit"})
        if (last.find(money) != std::string_view::npos) return ColumnKind::amount;
    return last.ends_with("Tax") ? ColumnKind::amount : ColumnKind::plain;
}

class XlsxWriter : public TableWriter {
public:
    explicit XlsxWriter(Options options) : TableWriter(std::move(options)) {
        lxw_workbook_options workbook_options {};
        // Rows go to disk as they are finished, so a long listing keeps its memory flat.
        workbook_options.constant_memory = LXW_TRUE;
        workbook_ = workbook_new_opt(options_.workbook_path.c_str(), &workbook_options);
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
        const std::vector<const Json*> values = values_in_columns(members);
        write_record_header();
        if (!next_row()) return;
        for (std::size_t col = 0; col < values.size(); ++col)
            if (values[col]) write_value(static_cast<lxw_col_t>(col), *values[col]);
    }

    void add_report_row(ReportRowKind kind, int depth, const std::vector<std::string>& cells) override {
        if (!sheet_) return;
        const lxw_row_t row = row_;
        if (!next_row()) return;
        const bool bold = kind == ReportRowKind::total || kind == ReportRowKind::heading ||
                          (kind == ReportRowKind::title && row == 0);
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
                text.erase(0, std::min<std::size_t>(blanks, static_cast<std::size_t>(depth)));
                format = indent_format(level, bold);
            }
            const lxw_col_t col = static_cast<lxw_col_t>(c);
            lxw_datetime when {};
            if (kind != ReportRowKind::title && c > 0 && is_amount(text)) {
                write_number(row, col, text, money_format(bold), format);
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
        write_record_header();
        if (header_written_ && !columns_->empty())
            worksheet_autofilter(sheet_, 0, 0, row_ - 1, static_cast<lxw_col_t>(columns_->size() - 1));
        for (std::size_t c = 0; c < widths_.size(); ++c)
            worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 std::clamp(widths_[c] + 1, MIN_WIDTH, MAX_WIDTH), nullptr);
        lxw_workbook* workbook = workbook_;
        workbook_ = nullptr;
        const lxw_error result = workbook_close(workbook);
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
        kinds_.clear();
        for (std::size_t c = 0; c < columns_->size(); ++c) {
            kinds_.push_back(column_kind((*columns_)[c]));
            write_text(0, static_cast<lxw_col_t>(c), (*columns_)[c], bold_);
            widen(static_cast<lxw_col_t>(c), display_length((*columns_)[c]));
        }
        worksheet_freeze_panes(sheet_, 1, 0);
        row_ = 1;
    }

    void write_value(lxw_col_t col, const Json& value) {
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
            if (kind_of(col) == ColumnKind::id) {
                write_text(row, col, text, nullptr);
            } else if (kind_of(col) == ColumnKind::amount) {
                write_number(row, col, text, money_format(false), nullptr);
                widen(col, text.size() + 2);
            } else {
                write_number(row, col, text, nullptr, nullptr);
            }
            widen(col, text.size());
            return;
        }
        case Json::value_t::string:
            if (kind_of(col) == ColumnKind::date && date_parts(value.get_ref<const std::string&>(), when)) {
                worksheet_write_datetime(sheet_, row, col, &when, date_);
                widen(col, 10);
                return;
            }
            [[fallthrough]];
        default: {
            const std::string text = cell_text(value);
            if (text.empty()) return;
            write_text(row, col, text, nullptr);
            widen(col, display_length(text));
        }
        }
    }

    ColumnKind kind_of(lxw_col_t col) const { return col < kinds_.size() ? kinds_[col] : ColumnKind::plain; }

    void write_text(lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* format) {
        const std::size_t fit = cell_fit(text);
        if (fit == text.size()) {
            worksheet_write_string(sheet_, row, col, text.c_str(), format);
            return;
        }
        if (cut_columns_.insert(col).second) {
            const std::string name = columns_ && col < columns_->size() ? (*columns_)[col] : std::to_string(col + 1);
            warnings_.push_back(wexlib::fill(MSG_CELL_CUT, {name}));
        }
        worksheet_write_string(sheet_, row, col, text.substr(0, fit).c_str(), format);
    }

    // A number beyond a double (a report's amount is a text of any length) stays a text: an
    // infinite number cell makes the workbook unreadable to Excel.
    void write_number(lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* format,
                      lxw_format* text_format) {
        double number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
            write_text(row, col, text, text_format);
            return;
        }
        worksheet_write_number(sheet_, row, col, number, format);
    }

    void widen(lxw_col_t col, std::size_t length) {
        if (widths_.size() <= col) widths_.resize(col + 1, 0);
        widths_[col] = std::max(widths_[col], static_cast<double>(length));
    }

    lxw_format* indent_format(int level, bool bold) {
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
            format_set_num_format(format, MONEY);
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
    std::vector<ColumnKind> kinds_; // of the record columns, fixed with the header
    std::set<lxw_col_t> cut_columns_;
    lxw_row_t row_ = 0;
    bool header_written_ = false;
    bool too_many_rows_ = false;
};

} // namespace

std::unique_ptr<ExportWriter> make_xlsx_writer(const ExportOptions& options) {
    return std::make_unique<XlsxWriter>(options);
}
