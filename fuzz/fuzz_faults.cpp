// The reading of the service's error answers (JSON, XML, HTML pages): two bytes of HTTP status
// (big-endian), then the body. Every answer ends as one of the failure kinds with a message.
#include "qbo/errors.hpp"
#include "qbo/faults.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const long status = (static_cast<long>(data[0]) << 8) | data[1];
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    const qbo::Fault fault = qbo::read_fault(body);
    (void)qbo::is_throttled(status, fault);
    try {
        qbo::raise_failure(status, fault, "tid");
    } catch (const qbo::QboError& e) {
        if (std::string(e.what()).empty()) std::abort();
    }
    return 0;
}
