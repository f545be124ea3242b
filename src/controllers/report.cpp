#include "controllers/report.hpp"

#include "wexlib/json_text.hpp"
#include "wexlib/service_error.hpp"
#include "wexlib/text_util.hpp"

#include "qbo/client.hpp"

#include <map>
#include <optional>
#include <vector>

namespace controllers {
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

int Report::process() {
    connect();
    const std::string name = service_report_name(view.args.text("report_name"));
    Json document = model.qb_client->report(
        name, {{"start_date", view.args.text("start_date")}, {"end_date", view.args.text("end_date")}});
    const std::string text = report_text(std::move(document), view.args.flag("debug"), model.output_format());
    view.show(text);
    return model.EXIT_SUCCESS;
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
    formatter->add_row(name);
    formatter->add_row(period);
    formatter->add_row("Printed " + printed);
    formatter->add_row(std::string());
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
    formatter->add_row(std::move(row));
}

void Report::parse_columns(Json& columns, int depth, const std::string&) {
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
    formatter->add_row(std::move(row));
}

} // namespace controllers
