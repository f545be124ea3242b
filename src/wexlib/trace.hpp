#pragma once
// Request tracing: a Transport that passes every exchange to another and describes it, one
// line per exchange (level 1) or with the headers and bodies as well (level 2). Every secret
// is masked before a line leaves: the Authorization header, tokens, the client secret,
// authorization codes and the port token, by name wherever they appear, and every secret
// value registered with the tracer wherever it appears.

#include "wexlib/http.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace wexlib::http {

/// The tracing level named by VARMO_TRACE's text: 0 for unset, "" or "0"; 2 for "2" or more;
/// 1 for any other text.
int trace_level_of(const char* value);

/// Masks the secrets of trace texts.
class SecretMask {
public:
    /// Registers a value to be masked wherever it appears (values under 4 characters are
    /// ignored: they would mask ordinary text).
    void add(std::string value);
    /// Registers the values of every member of a JSON text whose name, decoded, is a secret's
    /// (at any depth, a leading byte-order mark allowed); nothing for a text that is not JSON.
    void learn(std::string_view body);
    /// The URL with the values of its secret query parameters masked.
    std::string url(std::string_view url) const;
    /// The header's value, masked when the header carries credentials.
    std::string header(const Header& header) const;
    /// A body (form, JSON or other text) with the secret members' values masked.
    std::string body(std::string_view body) const;
    /// Any text with the registered values masked.
    std::string values(std::string text) const;

    static constexpr std::string_view MASK = "***";

private:
    std::set<std::string, std::less<>> values_;
};

/// Writes trace lines; called once per line, without its line end.
using TraceSink = std::function<void(const std::string& line)>;

/// The tracing transport over inner (which it does not own). The mask is read at each
/// exchange, so values registered later are masked from then on; the secrets of each answer
/// are registered in it before anything about the answer is written.
std::unique_ptr<Transport> make_tracing_transport(Transport& inner, int level, TraceSink sink, SecretMask& mask);

} // namespace wexlib::http
