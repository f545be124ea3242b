/*
 * Wraps a transport so that each exchange is described in text lines, and hides secrets in those
 * lines in two layers. The first goes by name: query parameters, form fields, JSON members and
 * credential headers lose their values where they stand. The second goes by value:
 * SecretMask::values replaces registered strings, and TracingTransport::line applies it to every
 * line before the sink gets it. The layers meet in send, which has the mask learn an answer's
 * tokens before it writes about that answer, so the mask grows during a run.
 */
#include "wexlib/trace.hpp"

#include "wexlib/json/read.hpp"
#include "wexlib/service_error.hpp"
#include "wexlib/text_util.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace wexlib::http {

namespace {

// Names of JSON members whose values are secrets.
bool is_secret_member(std::string_view name) {
    static constexpr std::string_view NAMES[] = {"access_token", "refresh_token",    "id_token", "client_secret",
                                                 "token",        "client_assertion", "password"};
    for (std::string_view secret : NAMES)
        if (iequals(name, secret)) return true;
    return false;
}

// Names of query parameters and form fields whose values are secrets: the members above, the
// authorization code and the port token. (A JSON "code" is a fault's error code.)
bool is_secret_name(std::string_view name) { return is_secret_member(name) || name == "code" || name == "cli"; }

// Masks the values of secret names in an "a=1&b=2" text.
std::string mask_pairs(std::string_view text) {
    std::string out;
    size_t pos = 0;
    // The bound is <= so that a text ending in '&' gets one more round, with an empty pair; substr
    // at the very end is allowed and yields nothing. "code=abc&state=7" becomes
    // "code=***&state=7".
    while (pos <= text.size()) {
        size_t end = text.find('&', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(pos, end - pos);
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos && is_secret_name(pair.substr(0, eq))) {
            out += pair.substr(0, eq + 1);
            out += SecretMask::MASK;
        } else {
            out += pair;
        }
        if (end < text.size()) out += '&';
        pos = end + 1;
    }
    return out;
}

// The text a JSON string literal (with its quotes) stands for; a literal that is not well
// formed stands for its raw inside.
std::string decoded_literal(std::string_view literal) {
    const std::string_view inside = literal.substr(1, literal.size() >= 2 ? literal.size() - 2 : 0);
    if (inside.find('\\') == std::string_view::npos) return std::string(inside);
    nlohmann::ordered_json value;
    if (parse_json_value(std::string(literal), value) && value.is_string()) return value.get<std::string>();
    return std::string(inside);
}

// An answer large enough to be a report is not parsed for its secrets: they come in small ones.
constexpr size_t MAX_LEARNED_BODY = size_t(1) << 20;

// Every string below value: a secret member's value, whatever its shape.
void add_strings(SecretMask& mask, const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        mask.add(value.get<std::string>());
        return;
    }
    if (value.is_structured())
        for (const auto& child : value)
            add_strings(mask, child);
}

// Descends until a secret name is met, then hands that member's whole subtree to add_strings.
// Strings under other names are not registered, as that would hide ordinary text everywhere.
void add_secret_members(SecretMask& mask, const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        for (const auto& [name, child] : value.items()) {
            if (is_secret_member(name))
                add_strings(mask, child);
            else
                add_secret_members(mask, child);
        }
    } else if (value.is_array()) {
        for (const auto& child : value)
            add_secret_members(mask, child);
    }
}

// Masks the string values of secret members in a JSON text, scanning its strings by hand so
// that a text cut short or broken is masked too; member names are compared decoded.
std::string mask_json(std::string_view text) {
    std::string out;
    size_t i = 0;
    // The latest literal turns out to be a member name only when a ':' follows it; the flag then
    // stays set across white space until the next literal, which is replaced: "token" : "abcd"
    // becomes "token" : "***".
    std::string last_string;
    bool after_secret_key = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '"') {
            // Any other character means that the value is no string, so the flag must not linger
            // and mask a later, unrelated one.
            if (c != ':' && c != ' ' && c != '\t' && c != '\r' && c != '\n') after_secret_key = false;
            if (c == ':' && is_secret_member(last_string)) after_secret_key = true;
            out += c;
            ++i;
            continue;
        }
        size_t end = i + 1;
        // An escape counts as two characters, so that \" does not end the string. In a text cut
        // short this can leave end beyond the last character, to which the clamp below brings it
        // back.
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        end = std::min(end, text.size() - 1);
        std::string_view literal = text.substr(i, end - i + 1);
        if (after_secret_key) {
            out += '"';
            out += SecretMask::MASK;
            out += '"';
            after_secret_key = false;
            last_string.clear();
        } else {
            out += literal;
            last_string = decoded_literal(literal);
        }
        i = end + 1;
    }
    return out;
}

std::string seconds_text(std::chrono::steady_clock::duration d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f s", std::chrono::duration<double>(d).count());
    return buffer;
}

class TracingTransport : public Transport {
public:
    TracingTransport(Transport& inner, int level, TraceSink sink, SecretMask& mask)
        : inner_(inner), level_(level), sink_(std::move(sink)), mask_(mask) {}

    Response send(const Request& request) override {
        const auto start = std::chrono::steady_clock::now();
        const std::string head = request.method + " " + mask_.url(request.url);
        // Attempts count from 1, so the first one reads "retry 0".
        const std::string retry = "retry " + std::to_string(request.attempt - 1);
        Response response;
        try {
            response = inner_.send(request);
        } catch (const ServiceError& e) {
            // Only a ServiceError gets a "no answer" line; other exceptions pass through untraced.
            // The bare throw hands the caller the original exception, its type intact.
            line(head + " -> no answer (" + seconds_text(std::chrono::steady_clock::now() - start) + ", " + retry +
                 "): " + e.what());
            if (level_ >= 2) details(request, nullptr);
            throw;
        }
        // The secrets an answer brings (new tokens) are masked from its first line on.
        mask_.learn(response.body);
        const std::string tid = response.header("intuit_tid");
        line(head + " -> " + std::to_string(response.status) + " (" +
             seconds_text(std::chrono::steady_clock::now() - start) + ", " + std::to_string(response.body.size()) +
             " bytes, intuit_tid " + (tid.empty() ? "-" : tid) + ", " + retry + ")");
        if (level_ >= 2) details(request, &response);
        return response;
    }

private:
    // The only way to the sink. The pass by value is needed here even for masked text: head was
    // built before the answer was learned, and an error text may quote a secret.
    void line(const std::string& text) { sink_(mask_.values(text)); }

    void block(const char* mark, const std::vector<Header>& headers, const std::string& body) {
        std::string type;
        for (const Header& h : headers) {
            line(std::string(mark) + " " + h.name + ": " + mask_.header(h));
            if (iequals(h.name, "Content-Type")) type = to_lower(h.value);
        }
        if (body.empty()) return;
        // A PDF or other binary answer would only garble the terminal.
        if (body.find('\0') != std::string::npos || type.rfind("application/pdf", 0) == 0 ||
            type.rfind("application/octet-stream", 0) == 0) {
            line(std::string(mark) + " [" + std::to_string(body.size()) + " bytes of " +
                 (type.empty() ? "binary data" : type) + "]");
            return;
        }
        // The body is masked whole and split afterwards, because mask_json carries its state
        // across line breaks: a name on one line still masks its value on the next. A final line
        // break adds no empty line.
        const std::string masked = mask_.body(body);
        size_t pos = 0;
        while (pos < masked.size()) {
            size_t end = masked.find('\n', pos);
            if (end == std::string::npos) end = masked.size();
            line(std::string(mark) + " " + masked.substr(pos, end - pos));
            pos = end + 1;
        }
    }

    void details(const Request& request, const Response* response) {
        block(">", request.headers, request.body);
        if (response) block("<", response->headers, response->body);
    }

    // Both references must outlive this object. The mask is also written to, by learn in send.
    Transport& inner_;
    int level_;
    TraceSink sink_;
    SecretMask& mask_;
};

} // namespace

int trace_level_of(const char* value) {
    if (!value || !*value || std::string_view(value) == "0") return 0;
    // atoi yields 0 for text without a leading number, so "yes" gives level 1, as "-3" does, and
    // "10" gives 2.
    const int number = std::atoi(value);
    return number >= 2 ? 2 : 1;
}

void SecretMask::add(std::string value) {
    if (value.size() < 4) return;
    // A value sent in a URL or a form travels percent-encoded.
    std::string encoded = percent_encode(value);
    if (encoded != value) values_.insert(std::move(encoded));
    values_.insert(std::move(value));
}

void SecretMask::learn(std::string_view body) {
    if (body.size() > MAX_LEARNED_BODY || body.find_first_of("{[") == std::string_view::npos) return;
    nlohmann::ordered_json document;
    if (parse_json_value(std::string(body), document)) add_secret_members(*this, document);
}

std::string SecretMask::url(std::string_view url) const {
    const size_t query = url.find('?');
    if (query == std::string_view::npos) return values(std::string(url));
    // In "/p?code=abcd#top" the '?' is at 2 and the '#' at 12, so the 9 characters between them go
    // to mask_pairs and the result is "/p?code=***#top".
    const size_t fragment = url.find('#', query);
    std::string out(url.substr(0, query + 1));
    out += mask_pairs(
        url.substr(query + 1, fragment == std::string_view::npos ? std::string_view::npos : fragment - query - 1));
    if (fragment != std::string_view::npos) out += url.substr(fragment);
    return values(std::move(out));
}

std::string SecretMask::header(const Header& header) const {
    if (iequals(header.name, "Authorization") || iequals(header.name, "Proxy-Authorization")) {
        // The scheme stays readable: "Bearer abcd" becomes "Bearer ***". A value without a space
        // may be the credential itself, so nothing of it is kept.
        const size_t space = header.value.find(' ');
        return (space == std::string::npos ? std::string() : header.value.substr(0, space + 1)) + std::string(MASK);
    }
    if (iequals(header.name, "Cookie") || iequals(header.name, "Set-Cookie")) return std::string(MASK);
    return values(header.value);
}

std::string SecretMask::body(std::string_view body) const {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    // The first character after a byte-order mark and white space decides for JSON, so a truncated
    // document is still scanned as one. An encoded form has no raw space or line break, which
    // tells it from prose containing '='.
    const size_t first = body.find_first_not_of(" \t\r\n", body.substr(0, BOM.size()) == BOM ? BOM.size() : 0);
    const bool json = first != std::string_view::npos && (body[first] == '{' || body[first] == '[');
    const bool form =
        !json && body.find('=') != std::string_view::npos && body.find_first_of(" \n") == std::string_view::npos;
    return values(json ? mask_json(body) : form ? mask_pairs(body) : std::string(body));
}

std::string SecretMask::values(std::string text) const {
    for (const std::string& value : values_) {
        // The search resumes behind the inserted mask, so a value made of asterisks cannot match
        // its own replacement. add keeps empty strings out of the set; one would match at every
        // position and the loop would not end.
        for (size_t pos = text.find(value); pos != std::string::npos; pos = text.find(value, pos + MASK.size()))
            text.replace(pos, value.size(), MASK);
    }
    return text;
}

std::unique_ptr<Transport> make_tracing_transport(Transport& inner, int level, TraceSink sink, SecretMask& mask) {
    return std::make_unique<TracingTransport>(inner, level, std::move(sink), mask);
}

} // namespace wexlib::http
