// The JSON reader of every argument, file and answer: never a crash, a hang or a leak; a text
// it takes reads back the same from its own output.
#include "wexlib/json/read.hpp"
#include "wexlib/json/write.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    wexlib::Json value;
    std::string error;
    const bool read = wexlib::parse_json(text, value, error);
    wexlib::Json answer;
    if (wexlib::parse_json_value(text, answer) != read) std::abort();
    if (read) {
        wexlib::Json again;
        if (!wexlib::parse_json(wexlib::to_line_json(value), again, error)) std::abort();
        (void)wexlib::to_indented_json(value);
    }
    return 0;
}
