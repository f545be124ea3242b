/*
 * Turns the body of a failing answer into a Fault, and a Fault into a thrown exception. read_fault
 * trims the body and goes by its first character: JSON is parsed and handed to json_fault, markup
 * is tried by xml_fault and then page_heading, and the rest gives its first line. Both envelope
 * readers gather Entry values and leave the joining to compose, which marks the result as
 * from_envelope. raise_failure uses that mark to decide whether the text stands alone or behind
 * the HTTP status, then picks the exception type from status and code.
 */
#include "qbo/faults.hpp"

#include "qbo/errors.hpp"
#include "wexlib/json/read.hpp"
#include "wexlib/text_util.hpp"

#include <cctype>
#include <vector>

namespace qbo {

namespace {

// Counted in bytes, before the "..." that squeeze appends, so a cut text can reach 303 bytes.
constexpr size_t MAX_TEXT_LENGTH = 300;

// One error of an envelope with its texts as read; compose does the trimming and joining.
struct Entry {
    std::string message;
    std::string detail;
    std::string code;
};

using wexlib::trim;

std::string lower(const std::string& text) { return wexlib::to_lower(text); }

// Runs of white space (and of other control characters, a NUL among them) as one blank, cut
// to a length that fits a message line, never inside a UTF-8 character.
std::string squeeze(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte) || byte < 0x20 || byte == 0x7f) {
            // Skipping the blank while out is empty drops leading white space; a trailing one is
            // left for the trim below.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    out = trim(out);
    if (out.size() > MAX_TEXT_LENGTH) {
        std::size_t cut = MAX_TEXT_LENGTH;
        // out[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
        // cut lies inside a character and moves back: a two-byte character at offsets 299 and 300
        // gives a cut at 299, so the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80)
            --cut;
        out = out.substr(0, cut) + "...";
    }
    return out;
}

// Tries the two spellings in order and takes the first that holds a string or a number; null, an
// object or an array under the first falls through to the second. An empty string counts as found.
std::string text_of(const Json& object, const char* upper, const char* lower_name) {
    for (const char* name : {upper, lower_name}) {
        auto it = object.find(name);
        if (it == object.end()) continue;
        if (it->is_string()) return it->get<std::string>();
        // A code may arrive as a number: 610 becomes "610", the form in which raise_failure
        // compares it.
        if (it->is_number()) return it->dump();
    }
    return {};
}

// Adds item to a "; "-joined list; an empty item adds nothing.
void append_listed(std::string& list, const std::string& item) {
    if (item.empty()) return;
    if (!list.empty()) list += "; ";
    list += item;
}

// "Message", plus "Detail" when it adds something; several errors joined by "; ".
Fault compose(const std::vector<Entry>& entries) {
    Fault fault;
    fault.from_envelope = true;
    for (const Entry& entry : entries) {
        std::string message = trim(entry.message), detail = trim(entry.detail), text;
        if (detail.empty() || detail == message)
            text = message;
        else if (message.empty() || detail.rfind(message, 0) == 0)
            text = detail;
        else
            text.append(message).append(": ").append(detail);
        append_listed(fault.service_message, message);
        append_listed(fault.service_detail, detail);
        append_listed(fault.message, text);
    }
    // The first error alone decides the code, and with it the exception type, however many errors
    // the texts list. With no entries the Fault keeps an empty message and raise_failure falls
    // back to the status.
    if (!entries.empty()) fault.code = trim(entries.front().code);
    return fault;
}

// Finds the envelope directly inside holder, without looking deeper. An envelope with no readable
// error still yields a Fault, so its type can be judged; nullopt means there was no envelope
// object at all.
std::optional<Fault> envelope(const Json& holder) {
    const Json* fault = nullptr;
    for (const char* name : {"Fault", "fault"}) {
        auto it = holder.find(name);
        // The loop does not stop at a match, so "fault" wins when both spellings hold objects. A
        // null member is no object and is passed over.
        if (it != holder.end() && it->is_object()) fault = &*it;
    }
    if (!fault) return std::nullopt;
    const std::string type = text_of(*fault, "type", "Type");
    std::vector<Entry> entries;
    for (const char* name : {"Error", "error"}) {
        auto list = fault->find(name);
        if (list == fault->end() || !list->is_array()) continue;
        for (const Json& error : *list) {
            if (!error.is_object()) continue;
            entries.push_back({text_of(error, "Message", "message"), text_of(error, "Detail", "detail"),
                               text_of(error, "code", "Code")});
        }
    }
    Fault composed = compose(entries);
    composed.type = type;
    return composed;
}

// Makes a single pass: what a reference produces is not read again, so "&amp;lt;" becomes "&lt;"
// and not "<". An unknown or unfinished reference stays in the text, its '&' copied and the rest
// read as ordinary characters.
std::string decode_entities(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // A reference is short: the ';' is looked for only near the '&', so that a page of
        // many '&' is read in linear time.
        size_t semi = std::string::npos;
        // The ';' may stand at most ten characters after the '&', enough for "&#x10FFFF;", where
        // it is the ninth.
        for (size_t j = i + 1; j < text.size() && j - i <= 10; ++j)
            if (text[j] == ';') {
                semi = j;
                break;
            }
        if (semi == std::string::npos) {
            out += text[i];
            continue;
        }
        std::string name = text.substr(i + 1, semi - i - 1);
        unsigned long code = 0;
        if (name == "lt")
            code = '<';
        else if (name == "gt")
            code = '>';
        else if (name == "amp")
            code = '&';
        else if (name == "quot")
            code = '"';
        else if (name == "apos")
            code = '\'';
        else if (name == "nbsp")
            code = ' ';
        else if (name.size() > 1 && name[0] == '#') {
            // Only digits of the reference's base, up to the ';' ("&#1a;" is kept as typed).
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const char* digits = name.c_str() + (hex ? 2 : 1);
            char* end = nullptr;
            // The first character is checked because strtoul would accept leading blanks or a
            // sign. end stays null when strtoul is not called, and the test below then rejects the
            // reference.
            code = *digits && std::isxdigit(static_cast<unsigned char>(*digits))
                       ? std::strtoul(digits, &end, hex ? 16 : 10)
                       : 0;
            if (!end || *end != '\0') code = 0;
        }
        // No NUL, nothing beyond Unicode, no surrogate (which UTF-8 cannot carry): kept as typed.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += text[i];
            continue;
        }
        wexlib::append_utf8(out, static_cast<std::uint32_t>(code));
        // Continue after the ';', which the loop's own increment steps over.
        i = semi;
    }
    return out;
}

// Drops everything from '<' to the next '>'. Callers strip before they decode, so that an escaped
// "&lt;b&gt;" survives as text instead of being taken for a tag.
std::string strip_tags(const std::string& text) {
    std::string out;
    bool in_tag = false;
    for (char c : text) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            out += c;
    }
    return out;
}

// The text inside the first <tag ...>...</tag> at or after pos (tag names compared without
// case, namespace prefixes ignored); pos moves past it. nullopt when there is none.
std::optional<std::string> element(const std::string& body, const std::string& lower_body, const std::string& tag,
                                   size_t& pos, std::string* attributes = nullptr) {
    std::string open = "<" + tag;
    for (size_t at = lower_body.find(open, pos); at != std::string::npos; at = lower_body.find(open, at + 1)) {
        size_t after = at + open.size();
        // The character after the name must end it, so that a search for "error" passes over
        // "<errors>".
        if (after >= body.size() ||
            !(body[after] == '>' || body[after] == '/' || std::isspace(static_cast<unsigned char>(body[after]))))
            continue;
        size_t end_open = body.find('>', after);
        if (end_open == std::string::npos) return std::nullopt;
        if (attributes) *attributes = body.substr(after, end_open - after);
        // A self-closing element is present but empty: it gives an empty string, not nullopt, and
        // its attributes are already filled in.
        if (body[end_open - 1] == '/') {
            pos = end_open + 1;
            return std::string();
        }
        size_t close = lower_body.find("</" + tag, end_open);
        // An element that is never closed runs to the end of the body, so a truncated answer still
        // gives its text.
        if (close == std::string::npos) close = body.size();
        // pos rests on the closing tag. Its "</" cannot match "<" plus the name, so the next
        // search goes on to the following element.
        pos = close;
        return body.substr(end_open + 1, close - end_open - 1);
    }
    return std::nullopt;
}

// Looks in the text between an element's name and its '>'. The name is compared with case, and a
// missing, unquoted or unterminated value gives an empty string.
std::string attribute(const std::string& attributes, const std::string& name) {
    for (size_t at = attributes.find(name); at != std::string::npos; at = attributes.find(name, at + 1)) {
        // Without a blank before it the match is the tail of a longer name, as "code" in
        // "subcode"; the '=' test below likewise rejects a longer name that only starts with it.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(attributes[at - 1]))) continue;
        size_t eq = attributes.find_first_not_of(" \t\r\n", at + name.size());
        if (eq == std::string::npos || attributes[eq] != '=') continue;
        size_t quote = attributes.find_first_not_of(" \t\r\n", eq + 1);
        if (quote == std::string::npos || (attributes[quote] != '"' && attributes[quote] != '\'')) continue;
        size_t end = attributes.find(attributes[quote], quote + 1);
        if (end == std::string::npos) return {};
        return attributes.substr(quote + 1, end - quote - 1);
    }
    return {};
}

// The XML Fault of the API: <Fault type=".."><Error code=".."><Message/><Detail/></Error></Fault>.
std::optional<Fault> xml_fault(const std::string& body, const std::string& lower_body) {
    std::vector<Entry> entries;
    size_t pos = 0;
    std::string attributes;
    while (auto inner = element(body, lower_body, "error", pos, &attributes)) {
        std::string lower_inner = lower(*inner);
        size_t p = 0;
        Entry entry;
        if (auto message = element(*inner, lower_inner, "message", p))
            entry.message = decode_entities(strip_tags(*message));
        // Back to the start of the error, so that message and detail may come in either order.
        p = 0;
        if (auto detail = element(*inner, lower_inner, "detail", p))
            entry.detail = decode_entities(strip_tags(*detail));
        entry.code = attribute(attributes, "code");
        if (!entry.message.empty() || !entry.detail.empty()) entries.push_back(entry);
    }
    if (entries.empty()) return std::nullopt;
    Fault fault = compose(entries);
    // The fault element encloses the errors already read, so its search starts again from the top.
    pos = 0;
    if (element(body, lower_body, "fault", pos, &attributes))
        fault.type = decode_entities(attribute(attributes, "type"));
    return fault;
}

// The heading of an HTML page (its title, else its first h1 to h3).
std::string page_heading(const std::string& body, const std::string& lower_body) {
    for (const char* tag : {"title", "h1", "h2", "h3"}) {
        size_t pos = 0;
        if (auto text = element(body, lower_body, tag, pos)) {
            std::string heading = squeeze(decode_entities(strip_tags(*text)));
            if (!heading.empty()) return heading;
        }
    }
    // With no usable heading, the text of the whole page serves, cut to length by squeeze.
    return squeeze(decode_entities(strip_tags(body)));
}

} // namespace

// Looks at the top level first and inside "QueryResponse" only when no envelope is there.
std::optional<Fault> json_fault(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    if (auto fault = envelope(body)) return fault;
    if (auto query = body.find("QueryResponse"); query != body.end() && query->is_object()) return envelope(*query);
    return std::nullopt;
}

Fault read_fault(const std::string& body) {
    std::string text = trim(body);
    if (text.empty()) return {};
    // Text that starts like JSON but does not parse drops out of this block and is reported by its
    // first line.
    if (text.front() == '{' || text.front() == '[') {
        Json parsed;
        if (wexlib::parse_json_value(text, parsed)) {
            if (auto fault = json_fault(parsed)) return *fault;
            Fault fault;
            // An array, or an object without these members, leaves the message empty, and
            // raise_failure then reports the status alone.
            if (parsed.is_object()) {
                // Other JSON error bodies: {"error": "...", "error_description": "..."} or {"message": "..."}.
                std::string message = text_of(parsed, "message", "error");
                std::string detail = text_of(parsed, "detail", "error_description");
                fault.message = squeeze(detail.empty() ? message : message.empty() ? detail : message + ": " + detail);
            }
            return fault;
        }
    }
    if (text.front() == '<') {
        std::string lower_text = lower(text);
        if (auto fault = xml_fault(text, lower_text)) return *fault;
        return {page_heading(text, lower_text), "", false};
    }
    return {squeeze(text.substr(0, text.find_first_of("\r\n"))), "", false};
}

bool is_authentication_fault(const Fault& fault) {
    // Lowered once, so that "AuthenticationFault" and "AUTHENTICATION" both match.
    const std::string type = lower(fault.type);
    return fault.code == "3200" || fault.code == "100" || type == "authenticationfault" || type == "authentication";
}

bool is_throttled(long status, const Fault& fault) { return status == 429 || (status == 403 && fault.code == "3001"); }

namespace {

// Takes the concrete type as a template parameter because throw uses the static type: through a
// base class reference the exception would be sliced and a handler for ObjectNotFoundError would
// not catch it.
template <typename Failure> [[noreturn]] void raise_with_texts(Failure failure, const Fault& fault) {
    failure.set_service_texts(fault.service_message, fault.service_detail);
    throw failure;
}

} // namespace

void raise_failure(long status, const Fault& fault, const std::string& intuit_tid) {
    // A message that is nothing but NUL bytes and blanks says nothing: the status does.
    std::string message;
    for (char c : fault.message)
        if (c != '\0') message += c;
    message = trim(message);
    // Text from a page or plain body needs the status for context: 502 with "Bad Gateway" gives
    // "HTTP status 502: Bad Gateway". An envelope's message stands alone.
    if (!fault.from_envelope || message.empty()) {
        std::string prefix = "HTTP status " + std::to_string(status);
        message = message.empty() ? prefix : prefix + ": " + message;
    }
    // The status is tested before the codes, so a 401 with code 610 is an AuthorizationError. A
    // 403 with code 3001 is throttling and goes on to the tests below, ending as a ServiceFailure.
    if ((status == 401 || status == 403) && !is_throttled(status, fault))
        raise_with_texts(AuthorizationError(message, status, fault.code, intuit_tid), fault);
    if (fault.code == "610") raise_with_texts(ObjectNotFoundError(message, status, fault.code, intuit_tid), fault);
    if (fault.code == "4000" || fault.code == "4001")
        raise_with_texts(ValidationError(message, status, fault.code, intuit_tid), fault);
    raise_with_texts(ServiceFailure(message, status, fault.code, intuit_tid), fault);
}

} // namespace qbo
