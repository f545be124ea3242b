#include "wexlib/tls.hpp"

// ERR_load_SSL_strings is the one call that loads the strings after start-up has declined
// them (OPENSSL_init_ssl runs its string loading once, and that once has been spent).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <string_view>

namespace wexlib::tls {

void start_without_error_strings() {
    // Nor the table of cipher names (0.39 M instructions, a sixth of a `get`): TLS fetches its
    // ciphers from the default provider, and the Fernet code names its own (EVP_aes_128_cbc).
    // The digest names stay: certificate checks look digests up by name. Whether a
    // configuration file is read stays libcurl's choice.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ADD_ALL_CIPHERS, nullptr);
}

namespace {

bool is_hex(std::string_view text) { return text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos; }

void load_strings() {
    ERR_load_SSL_strings();
    ERR_load_X509_strings();
    ERR_load_EVP_strings();
    ERR_load_ASN1_strings();
    ERR_load_PEM_strings();
    ERR_load_BIO_strings();
}

} // namespace

std::string describe_errors(const std::string& text) {
    constexpr std::string_view start = "error:";
    std::string out;
    bool loaded = false;
    size_t from = 0;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, from)) {
        // "error:" 8 hex digits ":lib(" digits ")::reason(" digits ")"
        const size_t code_at = at + start.size();
        const std::string_view rest = std::string_view(text).substr(code_at);
        const size_t lib_end = rest.find(')');
        const size_t end = rest.find(')', lib_end == std::string_view::npos ? rest.size() : lib_end + 1);
        if (rest.size() < 9 || !is_hex(rest.substr(0, 8)) || !rest.substr(8).starts_with(":lib(") ||
            end == std::string_view::npos || !rest.substr(lib_end + 1).starts_with("::reason(")) {
            out += text.substr(from, code_at - from);
            from = code_at;
            continue;
        }
        if (!loaded) {
            load_strings();
            loaded = true;
        }
        char spelled[256];
        ERR_error_string_n(std::strtoul(std::string(rest.substr(0, 8)).c_str(), nullptr, 16), spelled, sizeof spelled);
        out += text.substr(from, at - from);
        out += spelled;
        from = code_at + end + 1;
    }
    return out + text.substr(from);
}

} // namespace wexlib::tls
