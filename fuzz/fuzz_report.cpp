// The report walk over a service's answer, in every output form; and the readers that show it
// without building the tree, whole and as it arrives in pieces with helpers reading ahead,
// which must show exactly what the walk shows or leave the answer to it.
#include "../tests/support/arriving_body.hpp"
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

// The arriving answer: pieces of sizes taken from the text itself, helpers on small chunks.
std::optional<std::string> arriving(const std::string& text, OutputFormat format) {
    controllers::Report report(model(), view());
    controllers::ReportReading::Pace pace;
    pace.thread_from = 0;
    pace.helpers = 2;
    pace.chunk = 16 + text.size() % 64;
    pace.look_past = text.size() % 32;
    controllers::ReportReading reading(report, format, pace);
    const std::string body = test_support::arrive(
        reading, text, false, [&](std::size_t at) { return 1 + static_cast<unsigned char>(text[at]) % 97; });
    if (!reading.finish(body)) return std::nullopt;
    std::ostringstream out;
    reading.write_to(out);
    return out.str();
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
        // Whatever the streaming readers take, the tree path shows the same; what they leave,
        // they leave without a byte written, both of them.
        if (taken && (!parsed || tree(document, format) != out.str())) std::abort();
        if (!taken && !out.str().empty()) std::abort();
        const std::optional<std::string> arrived = arriving(text, format);
        if (arrived.has_value() != taken || (arrived && *arrived != out.str())) std::abort();
    }
    return 0;
}
