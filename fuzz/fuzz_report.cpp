// The report walk over a service's answer, in every output form; and the reader that shows it
// without building the tree, which must show exactly what the walk shows or leave the answer
// to it.
#include "controllers/report.hpp"
#include "models.hpp"
#include "qbo/faults.hpp"
#include "views.hpp"
#include "wexlib/json/read.hpp"
#include "wexlib/service_error.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <string>

namespace {

Model& model() {
    static Model shared("varmo", "0.83");
    return shared;
}
VarmoConsoleView& view() {
    static VarmoConsoleView shared;
    return shared;
}

// What the tree path shows for a document it renders.
std::optional<std::string> tree(const nlohmann::ordered_json& document, OutputFormat format) {
    if (!document.is_object() || qbo::json_fault(document)) return std::nullopt;
    controllers::Report report(model(), view());
    try {
        return report.report_text(document, false, format) + "\n";
    } catch (const wexlib::KeyError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json document;
    const bool parsed = wexlib::parse_json_value(text, document);
    if (parsed) {
        for (const char* format : {"csv", "json"}) {
            for (bool debug : {false, true}) {
                controllers::Report report(model(), view());
                try {
                    (void)report.report_text(document, debug, format);
                } catch (const std::exception&) {
                    // A missing member or a wrong kind is the run's message, not a crash.
                }
            }
        }
    }
    for (const OutputFormat format : {OutputFormat::csv, OutputFormat::json}) {
        controllers::Report report(model(), view());
        std::ostringstream out;
        const bool taken = report.stream_report(text, format, out);
        // Whatever the streaming reader takes, the tree path shows the same; what it leaves,
        // it leaves without a byte written.
        if (taken && (!parsed || tree(document, format) != out.str())) std::abort();
        if (!taken && !out.str().empty()) std::abort();
    }
    return 0;
}
