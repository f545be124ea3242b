#pragma once
// OpenSSL's start-up, paid for by what a run uses: its error strings (a fifth of the
// instructions of a `get`) are loaded only when a TLS failure must be described, and the
// legacy table of cipher names is never built.

#include <string>

namespace wexlib::tls {

/// Starts OpenSSL without its error strings and cipher names; call once before curl_global_init, whose
/// own start of OpenSSL then loads none either.
void start_without_error_strings();

/// The text with each OpenSSL error code that was written without its strings
/// ("error:0A000086:lib(20)::reason(134)") spelled out as OpenSSL spells it with them
/// ("error:0A000086:SSL routines::certificate verify failed"), the strings loaded now. Any
/// other text comes back as it is, nothing loaded.
std::string describe_errors(const std::string& text);

} // namespace wexlib::tls
