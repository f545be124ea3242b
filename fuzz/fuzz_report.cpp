// The report walk over a service's answer, in every output form.
#include "controllers/report.hpp"
#include "models.hpp"
#include "views.hpp"
#include "wexlib/json_parse.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Model model("varmo", "0.83");
    static VarmoConsoleView view;
    const std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json document;
    if (!wexlib::parse_json_value(text, document)) return 0;
    for (const char* format : {"csv", "json"}) {
        for (bool debug : {false, true}) {
            controllers::Report report(model, view);
            try {
                (void)report.report_text(document, debug, format);
            } catch (const std::exception&) {
                // A missing member or a wrong kind is the run's message, not a crash.
            }
        }
    }
    return 0;
}
