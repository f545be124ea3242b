#include "controllers/report.hpp"

#include "wexlib/json_text.hpp"
#include "wexlib/service_error.hpp"

#include "qbo/client.hpp"

#include <map>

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

std::string spaced_name(const std::string& name) {
    std::string out;
    out.reserve(name.size() + name.size() / 4);
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') out += ' ';
        out += c;
    }
    if (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

// Appends to path and takes it back when the scope ends, so that the walk and the dump share
// one buffer instead of building a new path text at every node.
class PathStep {
public:
    PathStep(std::string& path, const std::string& name) : path_(path), size_(path.size()) {
        path_ += '.';
        path_ += name;
    }
    PathStep(std::string& path, size_t index) : path_(path), size_(path.size()) {
        path_ += '[';
        path_ += std::to_string(index);
        path_ += ']';
    }
    ~PathStep() { path_.resize(size_); }
    PathStep(const PathStep&) = delete;
    PathStep& operator=(const PathStep&) = delete;

private:
    std::string& path_;
    size_t size_;
};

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
    const std::string text = report_text(std::move(document), view.args.flag("debug"), model.global("format"));
    view.show(text);
    return model.EXIT_SUCCESS;
}

std::string Report::report_text(Json document, bool debug, const std::string& format) {
    if (debug) return debug_report_object(document, std::string(), "rep");
    formatter.emplace(format);
    if (format == "json")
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
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            PathStep step(path, it.key());
            dump(it.value(), text, path);
        }
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            PathStep step(path, i);
            dump(value[i], text, path);
        }
    } else {
        text += path;
        text += " = ";
        text += cell_text(value);
        text += '\n';
    }
}

void Report::parse_report_object(Json& value, int depth, const std::string& path) {
    if (!formatter) formatter.emplace(model.global("format"));
    std::string buffer = path;
    walk(value, depth, buffer);
}

void Report::walk(Json& value, int depth, std::string& path) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& name = it.key();
            Json& member = it.value();
            if (name == "Header" && member.is_object() && member.contains("ReportName")) {
                parse_report_header(member);
            } else if (name == "Column") {
                PathStep step(path, name);
                parse_column_headings(member, depth, path);
            } else if (name == "ColData") {
                PathStep step(path, name);
                parse_columns(member, depth, path);
            } else {
                PathStep step(path, name);
                walk(member, name == "Row" ? depth + 1 : depth, path);
            }
        }
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            PathStep step(path, i);
            walk(value[i], depth, path);
        }
    }
    // Texts, numbers, booleans and null outside a header, a heading or a data row add nothing.
}

void Report::parse_report_header(const Json& header) {
    if (!formatter) formatter.emplace(model.global("format"));
    std::string name = spaced_name(required_text(header, "ReportName"));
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
    if (!formatter) formatter.emplace(model.global("format"));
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
    if (!formatter) formatter.emplace(model.global("format"));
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
