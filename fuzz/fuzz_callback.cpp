// The callback server's reading of a request: the request line's target and its query.
#include "web_server.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)decode_form(text);
    return 0;
}
