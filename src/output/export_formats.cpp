/*
 * Renders records and report rows as export text in one of three ways: the formatter's own layout,
 * RFC 4180 csv, or one JSON value per line. Each writer appends to a shared text buffer and
 * warning list, which the caller can empty at any point with the take functions. Columns come from
 * set_columns or, in the csv-like writers, from the first record's member names. The finish call
 * must come after the last row, because headers of empty exports, closing brackets and a held-back
 * single record are written there.
 */
#include "output/export_formats.hpp"

#include "output/rows.hpp"

#include "wexlib/json/read.hpp"
#include "wexlib/json/write.hpp"
#include "wexlib/text_util.hpp"

#include <algorithm>

namespace {

using Json = ExportWriter::Json;

// The UTF-8 byte order mark. Constructors append it, so it precedes all other text.
constexpr const char* BOM = "\xEF\xBB\xBF";
constexpr const char* MSG_OUTSIDE_COLUMNS =
    "Warning: member %s is not among the columns the first record set; name every column with --columns";
constexpr const char* MSG_FORMULA = "Warning: column %s holds a text that a spreadsheet would run as a formula; "
                                    "--safe-csv writes such texts with a leading '";

// The member names of a record, which become the columns when none were given.
std::vector<std::string> member_names(const Json& members) {
    std::vector<std::string> names;
    for (auto it = members.begin(); it != members.end(); ++it)
        names.push_back(it.key());
    return names;
}

// A reference is {"value": id} with an optional "name" (and "type" on some services).
const Json* reference_text(const Json& value) {
    // The name wins over the id: {"value": "42", "name": "Rent"} shows Rent, and without a name it
    // shows 42. nullptr tells cell_text to write the value as JSON instead.
    if (!value.is_object()) return nullptr;
    auto id = value.find("value");
    if (id == value.end() || !id->is_string()) return nullptr;
    // One further member disqualifies the object, since showing only the name would silently drop
    // that member's data.
    for (const auto& item : value.items())
        if (item.key() != "value" && item.key() != "name" && item.key() != "type") return nullptr;
    auto name = value.find("name");
    return name != value.end() && name->is_string() ? &*name : &*id;
}

// Walks objects and lists itself rather than calling dump on the whole value, so that numbers at
// every depth go through the wexlib functions below.
void append_compact(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            // The replace handler puts U+FFFD in place of invalid UTF-8; the library's default
            // would throw in the middle of an export.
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
    // dump would write a binary value as an object of bytes, so its text is taken from number_text
    // and appended without quotes.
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

// ---- csv, tsv and json in the formatter's layout, one record at a time ------------------------

class LayoutWriter : public ExportWriter {
public:
    // The initializers read options_, the base's copy, because the parameter has already been
    // moved from.
    explicit LayoutWriter(Options options)
        : ExportWriter(std::move(options)), cells_(options_.format, options_.guard_formulas),
          json_rows_(format_row(options_.format).json_rows) {
        if (options_.bom) text_ += BOM;
    }

    // For JSON rows count_ is the index of the row being added, which start_row receives. Outside
    // list mode, records A, B and C go like this: A waits in first_, B opens the list and writes A
    // and itself, and C is appended as row 2.
    void add_record(const Json& members) override {
        if (json_rows_) {
            std::string line = wexlib::to_line_json(members);
            if (options_.list) {
                // An array however many records come.
                if (count_ == 0)
                    text_ += cells_.layout().list_prefix;
                else
                    cells_.start_row(text_, count_);
                text_ += line;
            } else if (count_ == 0) {
                // One record is shown alone, more as a list: the first waits for the second.
                first_ = std::move(line);
            } else {
                if (count_ == 1) {
                    // The final count is not known yet, but a second record is enough to make it a
                    // list, hence 2.
                    cells_.open_list(text_, 2);
                    text_ += first_;
                    first_.clear();
                }
                cells_.start_row(text_, count_);
                text_ += line;
            }
            ++count_;
            return;
        }
        // Only the first record can set the columns. Cells are then written in each record's own
        // member order without comparing names, so records must keep the header's order.
        if (!columns_) columns_ = member_names(members);
        write_header();
        std::size_t c = 0;
        for (auto it = members.begin(); it != members.end(); ++it, ++c) {
            cells_.start_cell(text_, c);
            cells_.value(text_, it.value());
        }
        text_ += '\n';
        ++count_;
    }

    void add_report_row(ReportRowKind, int, const std::vector<std::string>& cells) override {
        append_line(cells);
        ++count_;
    }

    // A header of the first record's names needs the record itself, and guarded texts the
    // cells one by one.
    bool takes_rows_text() const override {
        if (options_.guard_formulas) return false;
        // Ready JSON text is accepted only in list mode; otherwise a lone first record would have
        // to be held back in first_, which joined text does not allow.
        return json_rows_ ? options_.list : !options_.header || columns_;
    }

    // The text holds count rows already joined by the layout's separators, with nothing after the
    // last one. So only the join to the rows before it, or one line end, is added here.
    void add_rows_text(const std::string& rows, std::size_t count) override {
        if (count == 0) return;
        if (json_rows_) {
            if (count_ == 0)
                text_ += cells_.layout().list_prefix;
            else
                cells_.start_row(text_, count_);
            text_ += rows;
        } else {
            write_header();
            text_ += rows;
            text_ += '\n';
        }
        // Advancing by the whole block keeps the row index right for a record added after it.
        count_ += count;
    }

    bool finish(std::string&) override {
        if (json_rows_) {
            if (options_.list && count_ == 0) text_ += "[]";
            // No second record came, so the waiting one is written alone, without list brackets.
            if (!options_.list && count_ == 1) text_ += first_;
            // A single row in list mode was opened with list_prefix, so its matching suffix is
            // added here.
            if (options_.list && count_ == 1) text_ += cells_.layout().list_suffix;
            cells_.close_list(text_, count_);
            text_ += '\n';
            return true;
        }
        // Prints the header of an export without records when the columns were set beforehand.
        write_header();
        // An empty listing is shown as one empty line, as the formatter's empty text is shown.
        if (count_ == 0 && !header_written_) text_ += '\n';
        return true;
    }

private:
    // Safe to call before each row: it writes at most once, and does nothing while the columns are
    // unknown.
    void write_header() {
        if (!options_.header || header_written_ || !columns_) return;
        header_written_ = true;
        append_line(*columns_);
    }

    // A line of text cells.
    void append_line(const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            cells_.start_cell(text_, c);
            cells_.text(text_, cells[c]);
        }
        text_ += '\n';
    }

    RowAppender cells_;
    bool json_rows_;
    std::size_t count_ = 0;
    // The first JSON record outside list mode, kept until a second arrives or finish writes it.
    std::string first_;
    bool header_written_ = false;
};

// ---- rfc4180 and jsonl --------------------------------------------------------------------------

class Rfc4180Writer : public TableWriter {
public:
    explicit Rfc4180Writer(Options options) : TableWriter(std::move(options)) {
        if (options_.bom) text_ += BOM;
    }

    void add_record(const Json& members) override {
        // This must run before write_header, because it sets the columns from the first record.
        // The other way round, the header would land after the first row.
        const std::vector<const Json*> values = values_in_columns(members);
        write_header();
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (c) text_ += ',';
            // The comma is already written, so a missing member leaves an empty cell and later
            // cells keep their place: 7,,Rome when the middle one is absent.
            if (!values[c]) continue;
            // Numbers, true and false are never formulas; a reference shows a text.
            if (values[c]->is_string() || values[c]->is_object())
                append_text(c, cell_text(*values[c]));
            else
                text_ += rfc4180_field(cell_text(*values[c]));
        }
        text_ += "\r\n";
    }

    void add_report_row(ReportRowKind kind, int, const std::vector<std::string>& cells) override {
        // Kept so that column_name can name a report column in a formula warning.
        if (kind == ReportRowKind::heading) headings_ = cells;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c) text_ += ',';
            // Report cells are all texts, so each one passes the formula check, even one that
            // shows a number.
            append_text(c, cells[c]);
        }
        text_ += "\r\n";
    }

    // Rows rendered straight hold no text that looks like a formula (the reader leaves those
    // to add_record, which says so or guards them) and no member outside the columns.
    bool takes_rows_text() const override { return columns_set_; }

    void add_rows_text(const std::string& rows, std::size_t count) override {
        if (count == 0) return;
        write_header();
        // Unlike in LayoutWriter, no line end is added: the rows must bring their own, including
        // the last.
        text_ += rows;
    }

    bool finish(std::string&) override {
        // With columns set and no records, the export still gets its header line.
        write_header();
        return true;
    }

private:
    void write_header() {
        if (!options_.header || header_written_ || !columns_) return;
        header_written_ = true;
        for (std::size_t c = 0; c < columns_->size(); ++c) {
            if (c) text_ += ',';
            text_ += rfc4180_field((*columns_)[c]);
        }
        text_ += "\r\n";
    }

    // A text cell: guarded under --safe-csv, else said once per column when it looks like a
    // formula.
    void append_text(std::size_t column, const std::string& text) {
        if (!looks_like_formula(text)) {
            text_ += rfc4180_field(text);
        } else if (options_.guard_formulas) {
            // The apostrophe is added before quoting so that it lands inside the quotes: a flagged
            // =A1,B1 becomes "'=A1,B1".
            text_ += rfc4180_field("'" + text);
        } else {
            text_ += rfc4180_field(text);
            // insert reports true only for a column not seen before, which limits the warning to
            // one per column.
            if (warned_formulas_.insert(column).second)
                warnings_.push_back(wexlib::fill(MSG_FORMULA, {column_name(column)}));
        }
    }

    // A record's column by its name; a report's by its title, else its number.
    std::string column_name(std::size_t column) const {
        if (columns_ && column < columns_->size()) return (*columns_)[column];
        if (column < headings_.size() && !headings_[column].empty()) return headings_[column];
        // Counted from 1 for the reader: index 2 without a title is reported as 3.
        return std::to_string(column + 1);
    }

    std::vector<std::string> headings_;
    std::set<std::size_t> warned_formulas_;
    bool header_written_ = false;
};

// Needs no header, columns or closing text, since each line stands by itself; the inherited finish
// is enough.
class JsonlWriter : public ExportWriter {
public:
    explicit JsonlWriter(Options options) : ExportWriter(std::move(options)) {}

    void add_record(const Json& members) override {
        append_compact(text_, members);
        text_ += '\n';
    }

    void add_report_row(ReportRowKind, int, const std::vector<std::string>& cells) override {
        // The cells become a JSON list of strings, such as ["Total","5.00"], so amounts stay
        // quoted.
        append_compact(text_, Json(cells));
        text_ += '\n';
    }

    // No earlier output affects a line, so ready rows can be taken at any moment.
    bool takes_rows_text() const override { return true; }

    void add_rows_text(const std::string& rows, std::size_t count) override {
        if (count == 0) return;
        text_ += rows;
        // The block comes without a line end after its last row.
        text_ += '\n';
    }
};

} // namespace

// Gives one entry per column, nullptr where the record lacks it. The pointers refer into members,
// so they must be used before that record goes away.
std::vector<const Json*> TableWriter::values_in_columns(const Json& members) {
    if (!columns_) columns_ = member_names(members);
    std::vector<const Json*> values(columns_->size(), nullptr);
    std::size_t c = 0;
    for (auto it = members.begin(); it != members.end(); ++it, ++c) {
        // Members usually come in column order: try the same place first.
        if (c < columns_->size() && (*columns_)[c] == it.key()) {
            values[c] = &it.value();
            continue;
        }
        // The record's order differs here: with columns Id, Name and a record of Name, Id, the
        // first member is found at index 1 and stored there.
        auto at = std::find(columns_->begin(), columns_->end(), it.key());
        if (at != columns_->end()) {
            // A member outside the columns is left out of the row, and its name is warned about
            // once per writer.
            values[static_cast<std::size_t>(at - columns_->begin())] = &it.value();
        } else if (warned_.insert(it.key()).second) {
            warnings_.push_back(wexlib::fill(MSG_OUTSIDE_COLUMNS, {it.key()}));
        }
    }
    return values;
}

// Call it before the first record, which would otherwise fix the columns. The flag tells given
// columns from derived ones, and Rfc4180Writer accepts ready rows only for given ones.
void ExportWriter::set_columns(std::vector<std::string> names) {
    columns_ = std::move(names);
    columns_set_ = true;
}

bool ExportWriter::finish(std::string&) { return true; }

// Discards the rows by default, so a writer whose takes_rows_text can be true must override this.
void ExportWriter::add_rows_text(const std::string&, std::size_t) {}

// Swapping empties the buffer, so a long export can be written out in pieces. A record still held
// by LayoutWriter is not part of the text yet.
std::string ExportWriter::take_text() {
    std::string out;
    out.swap(text_);
    return out;
}

// Emptying the list does not reset the record of what was warned about, so a warning already taken
// is not raised again.
std::vector<std::string> ExportWriter::take_warnings() {
    std::vector<std::string> out;
    out.swap(warnings_);
    return out;
}

std::unique_ptr<ExportWriter> make_export_writer(const ExportOptions& options) {
    // The format's table row supplies the factory, so a format is tied to its writer there and not
    // by a switch here.
    return format_row(options.format).make_writer(options);
}

std::unique_ptr<ExportWriter> make_layout_writer(const ExportOptions& options) {
    return std::make_unique<LayoutWriter>(options);
}

std::unique_ptr<ExportWriter> make_rfc4180_writer(const ExportOptions& options) {
    return std::make_unique<Rfc4180Writer>(options);
}

std::unique_ptr<ExportWriter> make_jsonl_writer(const ExportOptions& options) {
    return std::make_unique<JsonlWriter>(options);
}

std::string to_compact_json(const Json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

// Gives the bare text of a value: strings lose their JSON quotes, null becomes empty, and lists or
// plain objects become compact JSON. Csv quoting is left to the caller.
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

// Quotes only when a comma, quote or line break requires it, and doubles inner quotes: a"b becomes
// "a""b", while plain text passes unchanged.
std::string rfc4180_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}
