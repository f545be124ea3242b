#include "controllers/report.hpp"

#include "wexlib/json/write.hpp"
#include "wexlib/service_error.hpp"
#include "wexlib/text_util.hpp"

#include "qbo/client.hpp"
#include "wexlib/json/pieces.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>

#include <map>
#include <optional>
#include <vector>

namespace controllers {

using namespace std::string_view_literals;
namespace {

using Json = Report::Json;

// The text a report value stands for in a row: texts as they are, numbers and booleans as
// their JSON text, null as the empty text, anything nested as one-line JSON.
std::string cell_text(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    if (value.is_null()) return std::string();
    return wexlib::to_line_json(value);
}

// The cell for a report value: a text is moved out of the document (the walk consumes it),
// anything else becomes its cell text.
Json take_text(Json& value) {
    if (value.is_string()) return std::move(value);
    return Json(cell_text(value));
}

std::string required_text(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) throw wexlib::KeyError(name);
    return cell_text(*it);
}

// Visits every member and element below root depth first, in document order, with path
// extended to the child's path. visit(child, name, depth, path) returns the depth at which to
// go on into the child, or nullopt to pass it by; name is null for a list element. An
// explicit stack instead of recursion, so that no nesting of a document can exhaust the
// call stack; all children share the one path buffer.
template <typename J, typename Visit> void traverse(J& root, int depth, std::string& path, Visit&& visit) {
    using Iterator = decltype(root.begin());
    struct Frame {
        J* node;
        Iterator next;
        size_t index;
        int depth;
        size_t path_size;
    };
    const size_t root_path_size = path.size();
    std::vector<Frame> stack;
    if (root.is_object() || root.is_array()) stack.push_back({&root, root.begin(), 0, depth, path.size()});
    while (!stack.empty()) {
        Frame& top = stack.back();
        path.resize(top.path_size);
        if (top.next == top.node->end()) {
            stack.pop_back();
            continue;
        }
        const Iterator it = top.next++;
        const size_t index = top.index++;
        const int child_depth = top.depth;
        const bool member = top.node->is_object();
        if (member) {
            path += '.';
            path += it.key();
        } else {
            path += '[';
            path += std::to_string(index);
            path += ']';
        }
        J& child = it.value();
        const std::optional<int> inner = visit(child, member ? &it.key() : nullptr, child_depth, path);
        // top is not used past this point: the push may move the frames.
        if (inner && (child.is_object() || child.is_array()))
            stack.push_back({&child, child.begin(), 0, *inner, path.size()});
    }
    path.resize(root_path_size);
}

} // namespace

Report::Report(Model& model_, VarmoConsoleView& view_) : BaseController(model_, view_) {}

std::string Report::service_report_name(const std::string& report_name) {
    // The command line offers these three names, but the service has no endpoint of that name
    // and refuses them (code 5020); the same reports are served under these names.
    static const std::map<std::string, std::string> endpoints = {
        {"InventoryValuation", "InventoryValuationSummary"},
        {"AccountListDetail", "AccountList"},
        {"GeneralLedgerDetail", "GeneralLedger"},
    };
    auto it = endpoints.find(report_name);
    return it == endpoints.end() ? report_name : it->second;
}

bool Report::is_aging_report(const std::string& service_name) {
    return service_name == "AgedReceivables" || service_name == "AgedReceivableDetail" ||
           service_name == "AgedPayables" || service_name == "AgedPayableDetail";
}

int Report::process() {
    connect();
    const std::string name = service_report_name(view.args.text("report_name"));
    std::vector<std::pair<std::string, std::string>> params = {{"start_date", view.args.text("start_date")},
                                                               {"end_date", view.args.text("end_date")}};
    std::vector<std::pair<std::string, std::string>> given;
    if (view.args.get("param").is_array())
        for (const auto& item : view.args.get("param")) {
            const std::string text = item.get<std::string>();
            const auto eq = text.find('=');
            given.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        }
    // The aging reports age as of report_date and ignore the two dates; without it the service
    // ages as of today, not as of the end date asked for.
    if (is_aging_report(name) &&
        std::none_of(given.begin(), given.end(), [](const auto& p) { return p.first == "report_date"; }))
        params.emplace_back("report_date", view.args.text("end_date"));
    params.insert(params.end(), given.begin(), given.end());
    if (exporting()) return export_report(model.qb_client->report(name, params));
    const bool debug = view.args.flag("debug");
    // The answer is read once, after it has come, and its rows go to standard output once it
    // is known good, unless the clipboard collects them or the dump is asked for.
    wexlib::http::Response answer = model.qb_client->report_answer(name, params);
    if (!debug && !view.args.flag("clipboard") && stream_report(answer.body, model.output_format(), std::cout))
        return model.EXIT_SUCCESS;
    Json document = model.qb_client->answer_json(answer);
    answer = wexlib::http::Response();
    const std::string text = report_text(std::move(document), debug, model.output_format());
    view.show(text);
    return model.EXIT_SUCCESS;
}

void Report::add_row(OutputFormatter::Row row, ReportRowKind kind, int depth) {
    if (row_sink) {
        row_sink(std::move(row));
        return;
    }
    if (!formatter) formatter.emplace(model.output_format());
    formatter->add_row(std::move(row));
    if (keep_row_kinds) row_kinds.emplace_back(kind, std::max(depth, 0));
}

int Report::export_report(Json document) {
    const OutputFormat format = model.output_format();
    int code = 0;
    if (!start_export(wexlib::spaced_name(view.args.text("report_name")), code)) return code;
    const bool debug = view.args.flag("debug");
    if (debug || !is_export_format(format)) {
        // The seed's formats (and the dump) keep their text; only where it goes is new.
        std::string text = report_text(std::move(document), debug, format);
        text += '\n';
        if (view.args.flag("bom")) text.insert(0, "\xEF\xBB\xBF");
        view.write(text);
        export_writer->take_text();
        return finish_export();
    }
    formatter.emplace(OutputFormat::csv);
    row_kinds.clear();
    keep_row_kinds = true;
    parse_report_object(document, -1, "rep");
    keep_row_kinds = false;
    document = Json();
    const auto& rows = formatter->rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string> cells;
        cells.reserve(rows[r].size());
        for (const auto& value : rows[r])
            cells.push_back(value.is_string() ? value.get<std::string>() : cell_text(value));
        export_writer->add_report_row(row_kinds[r].first, row_kinds[r].second, cells);
    }
    formatter.reset();
    return finish_export();
}

// ---- the streaming path ----------------------------------------------------------------------

namespace {

using wexlib::ondemand::Declined;
using wexlib::ondemand::Output;
using wexlib::pieces::PieceReader;

// Far below the depth any reader refuses: deeper answers go the tree path, which decides.
constexpr size_t MAX_STREAM_NESTING = 256;

// A top-level member where the tree path looks for a fault inside a 2xx answer: such an
// answer is the tree path's to raise.
bool is_fault_holder(std::string_view name) { return name == "Fault" || name == "fault" || name == "QueryResponse"; }

} // namespace

// One reading of the answer: the report walk (rows) or the one-line JSON text, into pieces
// held until the whole answer is read.
struct ReportStream {
    Report& report;
    const OutputFormatter& format;
    Output& pieces;
    PieceReader& in;
    std::string path = "rep"; // the tree walk's path buffer; the rows do not use it
    size_t rows = 0;
    size_t max_nesting = MAX_STREAM_NESTING;
    bool sink_set = false;
    // What comes between two cells of a data row: the quotes around the separator.
    const std::string between_cells = format.quote_character + format.column_separator + format.quote_character;

    ~ReportStream() {
        if (sink_set) report.row_sink = nullptr;
    }

    void row(OutputFormatter::Row&& cells) {
        if (rows++) pieces.text += format.row_separator;
        for (size_t c = 0; c < cells.size(); ++c) {
            if (c) pieces.text += format.column_separator;
            format.append_value_text(pieces.text, cells[c]);
        }
        pieces.maybe_flush();
    }

    // The children of the list or object that comes next, as the tree walk visits them.
    void walk(int depth, size_t nesting) {
        if (nesting > max_nesting) throw Declined {};
        if (in.peek() == '[') {
            in.each_element([&] { pass_by_or_walk(depth, nesting); });
            return;
        }
        in.each_member([&](std::string_view name) {
            if (nesting == 1 && is_fault_holder(name)) throw Declined {};
            // name is read before the reader goes on.
            const bool col_data = name == "ColData", column = name == "Column", header = name == "Header";
            const bool row = name == "Row";
            if (col_data && in.peek() == '[') {
                data_row(depth, nesting + 1);
                return;
            }
            if (col_data || header || column) {
                Json tree = in.tree(nesting + 1, max_nesting);
                if (column) {
                    report.parse_column_headings(tree, depth, path);
                } else if (col_data) {
                    report.parse_columns(tree, depth, path);
                } else if (tree.is_object() && tree.contains("ReportName")) {
                    report.parse_report_header(tree);
                } else {
                    report.walk(tree, depth, path);
                }
                return;
            }
            pass_by_or_walk(row ? depth + 1 : depth, nesting);
        });
    }

    // A data row as Report::parse_columns builds it from the tree, from the list itself:
    // each element's "value" (an element that is not an object, or has none, is empty), the
    // first indented by depth. Every cell is a text: written at once, quoted as the formatter
    // quotes texts.
    void data_row(int depth, size_t nesting) {
        if (nesting > max_nesting) throw Declined {};
        std::string& out = pieces.text;
        if (rows++) out += format.row_separator;
        const auto cell = [&](std::string_view name) {
            if (name != "value") {
                in.check(nesting + 2, max_nesting);
                return;
            }
            const char c = in.peek();
            if (c == '"')
                in.text(out);
            else if (c == '{' || c == '[')
                out += wexlib::to_line_json(in.tree(nesting + 2, max_nesting));
            else if (Json scalar = in.scalar(); !scalar.is_null())
                out += wexlib::to_line_json(scalar);
        };
        bool first = true;
        in.each_element([&] {
            if (first) {
                out += format.quote_character;
                for (int level = 0; level < depth; ++level)
                    out += report.indent_token;
            } else {
                out += between_cells;
            }
            first = false;
            std::string_view text;
            if (in.peek() != '{') {
                in.check(nesting + 1, max_nesting);
            } else if (!in.opens_with(R"({"value":")")) {
                // A repeated "value" is declined: this is the cell's only one.
                in.each_member(cell);
            } else if (in.rest_of_plain_text(text)) {
                // The usual cell: a plain text value, and most often nothing else.
                out += text;
                if (!in.opens_with("}")) in.rest_of_members("value", cell);
            } else {
                in.rest_of_text(out);
                in.rest_of_members("value", cell);
            }
        });
        if (!first) out += format.quote_character;
        pieces.maybe_flush();
    }

    void pass_by_or_walk(int depth, size_t nesting) {
        const char c = in.peek();
        if (c == '{' || c == '[')
            walk(depth, nesting + 1);
        else if (c == '"')
            in.skip_text();
        else
            in.scalar();
    }

    // The rest of a text value whose opening quote was consumed and written: a plain text is
    // its own JSON form; any other is written again from its value.
    void rest_of_json_text() {
        std::string& out = pieces.text;
        if (std::string_view text; in.rest_of_plain_text(text)) {
            out += text;
            out += '"';
            return;
        }
        const size_t start = out.size();
        if (in.rest_of_text(out)) {
            out += '"';
            return;
        }
        const std::string value = out.substr(start);
        out.resize(start - 1);
        wexlib::append_json_string(out, value);
    }

    // The value that comes next as wexlib::to_line_json writes its tree; a repeated name is
    // declined (the text would need its last value).
    void line_json(size_t nesting) {
        if (nesting > max_nesting) throw Declined {};
        std::string& out = pieces.text;
        bool first = true;
        switch (in.peek()) {
        case '{': {
            out += '{';
            const auto member = [&](std::string_view name) {
                if (nesting == 1 && is_fault_holder(name)) throw Declined {};
                if (!first) out += ", "sv;
                first = false;
                if (in.name_was_plain()) {
                    out += '"';
                    out += name;
                    out += "\": "sv;
                } else {
                    wexlib::append_json_string(out, name);
                    out += ": "sv;
                }
                line_json(nesting + 1);
            };
            if (nesting + 1 <= max_nesting && in.opens_with(R"({"value":")")) {
                // The usual cell: a text value first, most often plain and alone.
                first = false;
                out += R"("value": ")"sv;
                rest_of_json_text();
                if (!in.opens_with("}")) in.rest_of_members("value", member);
            } else {
                in.each_member(member);
            }
            out += '}';
            break;
        }
        case '[':
            out += '[';
            in.each_element([&] {
                if (!first) out += ", "sv;
                first = false;
                line_json(nesting + 1);
            });
            out += ']';
            break;
        case '"':
            out += '"';
            in.take('"');
            rest_of_json_text();
            break;
        default:
            out += wexlib::to_line_json(in.scalar());
            break;
        }
        pieces.maybe_flush();
    }

    // The whole answer; false when it is left to the tree path.
    bool run(OutputFormat kind) {
        try {
            if (in.peek() != '{') return false;
            if (kind == OutputFormat::json) {
                line_json(1);
            } else {
                report.row_sink = [this](OutputFormatter::Row&& cells) { row(std::move(cells)); };
                sink_set = true;
                walk(-1, 1);
            }
            // Nothing may follow the value but white space.
            return in.peek() == '\0';
        } catch (const Declined&) {
            return false;
        } catch (const wexlib::KeyError&) {
            return false; // the tree path raises it
        }
    }
};

bool Report::stream_report(std::string_view body, OutputFormat format, std::ostream& out) {
    const OutputFormatter shape(format);
    Output pieces(Output::Mode::hold);
    PieceReader in(body);
    if (!ReportStream {*this, shape, pieces, in}.run(format)) return false;
    pieces.text += '\n';
    pieces.write_held(out);
    out.flush();
    return true;
}

std::string Report::report_text(Json document, bool debug, const std::string& format) {
    return report_text(std::move(document), debug,
                       parse_named(FORMATS, wexlib::to_lower(format)).value_or(OutputFormat::csv));
}

std::string Report::report_text(Json document, bool debug, OutputFormat format) {
    if (debug) return debug_report_object(document, std::string(), "rep");
    formatter.emplace(format);
    if (format == OutputFormat::json)
        formatter->add_row(OutputFormatter::Row {OutputFormatter::Value(wexlib::to_line_json(document))});
    else
        parse_report_object(document, -1, "rep");
    // The rows now hold everything that is shown: free the tree before the text is built.
    document = Json();
    std::string text = formatter->render();
    formatter.reset();
    return text;
}

std::string Report::debug_report_object(const Json& value, std::string text, const std::string& path) const {
    std::string buffer = path;
    dump(value, text, buffer);
    return text;
}

void Report::dump(const Json& value, std::string& text, std::string& path) const {
    const auto append_line = [&text](const std::string& at, const Json& leaf) {
        text += at;
        text += " = ";
        text += cell_text(leaf);
        text += '\n';
    };
    if (!value.is_object() && !value.is_array()) {
        append_line(path, value);
        return;
    }
    traverse(value, 0, path,
             [&](const Json& child, const std::string*, int, const std::string& at) -> std::optional<int> {
                 if (child.is_object() || child.is_array()) return 0;
                 append_line(at, child);
                 return std::nullopt;
             });
}

void Report::parse_report_object(Json& value, int depth, const std::string& path) {
    if (!formatter) formatter.emplace(model.output_format());
    std::string buffer = path;
    walk(value, depth, buffer);
}

void Report::walk(Json& value, int depth, std::string& path) {
    // Texts, numbers, booleans and null outside a header, a heading or a data row add nothing.
    traverse(value, depth, path, [this](Json& child, const std::string* name, int at_depth, const std::string& at) {
        if (!name) return std::optional<int>(at_depth);
        if (*name == "Header" && child.is_object() && child.contains("ReportName")) {
            parse_report_header(child);
            return std::optional<int>();
        }
        if (*name == "Column") {
            parse_column_headings(child, at_depth, at);
            return std::optional<int>();
        }
        if (*name == "ColData") {
            parse_columns(child, at_depth, at);
            return std::optional<int>();
        }
        return std::optional<int>(*name == "Row" ? at_depth + 1 : at_depth);
    });
}

void Report::parse_report_header(const Json& header) {
    if (!formatter) formatter.emplace(model.output_format());
    std::string name = wexlib::spaced_name(required_text(header, "ReportName"));
    std::string period;
    if (header.contains("StartPeriod")) period = required_text(header, "StartPeriod") + " to ";
    if (header.contains("EndPeriod")) period += required_text(header, "EndPeriod");
    std::string printed = required_text(header, "Time");
    for (char& c : printed)
        if (c == 'T') c = ' ';
    add_row({OutputFormatter::Value(std::move(name))}, ReportRowKind::title);
    add_row({OutputFormatter::Value(std::move(period))}, ReportRowKind::title);
    add_row({OutputFormatter::Value("Printed " + printed)}, ReportRowKind::title);
    add_row({OutputFormatter::Value(std::string())}, ReportRowKind::title);
}

void Report::parse_column_headings(Json& columns, int, const std::string&) {
    if (!columns.is_array()) return;
    if (!formatter) formatter.emplace(model.output_format());
    OutputFormatter::Row row;
    row.reserve(columns.size());
    for (Json& column : columns) {
        if (!column.is_object()) throw wexlib::KeyError("ColTitle");
        auto it = column.find("ColTitle");
        if (it == column.end()) throw wexlib::KeyError("ColTitle");
        row.push_back(take_text(*it));
    }
    add_row(std::move(row), ReportRowKind::heading);
}

void Report::parse_columns(Json& columns, int depth, const std::string& path) {
    if (!columns.is_array()) return;
    if (!formatter) formatter.emplace(model.output_format());
    OutputFormatter::Row row;
    row.reserve(columns.size());
    for (Json& column : columns) {
        // An element that is not an object, or has no value, is an empty column.
        Json* value = nullptr;
        if (column.is_object()) {
            auto it = column.find("value");
            if (it != column.end()) value = &*it;
        }
        if (row.empty() && depth > 0) {
            std::string text;
            text.reserve(static_cast<size_t>(depth) * indent_token.size());
            for (int level = 0; level < depth; ++level)
                text += indent_token;
            if (value) text += cell_text(*value);
            row.emplace_back(std::move(text));
        } else {
            row.push_back(value ? take_text(*value) : Json(std::string()));
        }
    }
    const auto ends_with = [&path](const std::string& tail) {
        return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    const ReportRowKind kind = ends_with(".Summary.ColData")  ? ReportRowKind::total
                               : ends_with(".Header.ColData") ? ReportRowKind::section
                                                              : ReportRowKind::data;
    add_row(std::move(row), kind, depth);
}

} // namespace controllers
