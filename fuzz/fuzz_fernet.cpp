// Fernet tokens: a forged or mangled token is refused, never read past its end.
#include "wexlib/encdec.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
    const std::string token(reinterpret_cast<const char*>(data), size);
    (void)wexlib::encdec::decrypt(key, token);
    // The token as a key, too: keys come from the installation settings.
    (void)wexlib::encdec::decrypt(
        token, "gAAAAABnAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==");
    // What is sealed opens again to the same text (a text that is not UTF-8 is refused).
    if (auto sealed = wexlib::encdec::encrypt(key, token)) {
        auto opened = wexlib::encdec::decrypt(key, *sealed);
        if (opened && *opened != token) std::abort();
    }
    return 0;
}
