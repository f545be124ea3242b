/*
 * Works on text byte by byte: templates, trimming, case, HTML and URL forms, UTF-8 and terminal
 * output. The UTF-8 functions that read text rest on one scanner, which reports the length a lead
 * byte promises and how many bytes keep that promise; checking, decoding and repairing differ only
 * in what they do with a failure. Most helpers keep nothing between calls, but the terminal
 * escaper carries state from one piece of text to the next and needs a final call to release a
 * waiting byte.
 */
#include "wexlib/text_util.hpp"

#include <cctype>

namespace wexlib {

std::string fill(std::string pattern, std::initializer_list<std::string> values) {
    size_t pos = 0;
    for (const std::string& value : values) {
        pos = pattern.find("%s", pos);
        if (pos == std::string::npos) break;
        pattern.replace(pos, 2, value);
        // Searching on behind the inserted value keeps a "%s" within it from being filled: "%s-%s"
        // with the values "%s" and "b" gives "%s-b".
        pos += value.size();
    }
    return pattern;
}

std::string trim(std::string_view text) {
    size_t b = 0, e = text.size();
    // The cast is needed because std::isspace is undefined for a negative char other than EOF. In
    // blank text b reaches e, so the second loop does not run and the result is empty.
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::string html_escape(std::string_view text, bool escape_apostrophe) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input means that the ampersands written here are not escaped again, while
    // text already escaped is: "&lt;" becomes "&amp;lt;".
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            if (escape_apostrophe)
                out += "&#39;";
            else
                out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // Without a further separator the rest of the text is the last part, even when empty, so
        // the result has at least one part.
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::string spaced_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + name.size() / 4);
    for (char c : name) {
        // Runs of capitals are split as well: "ABTest" gives " A B Test" here, before the leading
        // space goes.
        if (c >= 'A' && c <= 'Z') out += ' ';
        out += c;
    }
    if (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_encode(std::string_view text, std::string_view also_keep) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Room for the worst case, in which each byte becomes three characters.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || also_keep.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            // The high four bits come first: "/" is 0x2F, so the digits are HEX[2] and HEX[15],
            // "%2F".
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, "A". Skipping both digits means the output is not
            // decoded a second time: "%2541" gives "%41".
            bytes += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        // Each continuation byte carries six bits and the lead the rest: U+20AC becomes 0xE2,
        // 0x82, 0xAC. Surrogates are not filtered out, so a caller that needs well-formed UTF-8
        // must not pass them.
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

namespace {

// The bytes at text[pos] against the well-formed sequences (Unicode's table 3-7): how long
// the sequence its lead byte begins should be (0 for a byte that begins none), and how many
// of its bytes, the lead included, are in range.
struct Utf8Scan {
    size_t expected;
    size_t valid;
};

Utf8Scan scan_utf8(std::string_view text, size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {1, 1};
    size_t expected = 0;
    // The range of the second byte, narrowed for four leads: 0xE0 and 0xF0 raise the floor to
    // exclude overlong forms, 0xED lowers the ceiling to exclude surrogates, and 0xF4 lowers it to
    // stop at U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        expected = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        expected = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        expected = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    }
    // A stray continuation byte, 0xC0, 0xC1 or a byte above 0xF4 begins no sequence. One byte is
    // still counted, so that a caller skipping by this number moves forward.
    if (expected == 0) return {0, 1};
    size_t n = 1;
    while (n < expected && pos + n < text.size()) {
        const auto next = static_cast<unsigned char>(text[pos + n]);
        if (next < (n == 1 ? low : 0x80) || next > (n == 1 ? high : 0xbf)) break;
        ++n;
    }
    // 0xE2 0x82 followed by "a" gives {3, 2}: three bytes expected, two usable.
    return {expected, n};
}

} // namespace

size_t utf8_sequence_length(std::string_view text, size_t pos) {
    const Utf8Scan scan = scan_utf8(text, pos);
    return scan.expected != 0 && scan.valid == scan.expected ? scan.expected : 0;
}

size_t utf8_maximal_subpart(std::string_view text, size_t pos) { return scan_utf8(text, pos).valid; }

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::uint32_t next_code_point(std::string_view text, size_t& pos) {
    const size_t length = utf8_sequence_length(text, pos);
    if (length == 0) {
        // One byte only, unlike utf8_or_replacement: a cut-off 0xE2 0x82 yields U+FFFD twice here
        // and once there.
        ++pos;
        return 0xfffd;
    }
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For 0xE2 0x82 0xAC, cp goes from 2 to 130 to 8364, which is U+20AC.
    std::uint32_t cp = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3f);
    pos += length;
    return cp;
}

std::string utf8_or_replacement(std::string_view bytes) {
    static constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = utf8_sequence_length(bytes, i);
        if (length != 0) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += REPLACEMENT;
            // The whole broken piece is skipped under one replacement, and the byte that broke it
            // is read afresh, so the "a" after 0xE2 0x82 survives.
            i += utf8_maximal_subpart(bytes, i);
        }
    }
    return out;
}

namespace {

void append_escape(std::string& out, const char* prefix, unsigned char c) {
    static const char* digits = "0123456789abcdef";
    out += prefix;
    out += digits[c >> 4];
    out += digits[c & 15];
}

} // namespace

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c == '\r' || c == '\n')
            append_escape(out, "\\x", static_cast<unsigned char>(c));
        else
            out += c;
    return out;
}

// Each round first settles a byte held from the round or call before, then treats the current byte
// by its range. Pieces of one text must therefore go through the same object in order.
void TerminalEscaper::escape(std::string_view text, std::string& out) {
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (held_ == '\r') {
            // The current byte is not used up here. After a line feed's carriage return is
            // written, the line feed itself follows below; in "\r\r\n" the second carriage return
            // is held in its turn.
            held_ = 0;
            if (c == '\n')
                out += '\r';
            else
                append_escape(out, "\\x", '\r');
        } else if (held_ == 0xC2) {
            held_ = 0;
            if (c >= 0x80 && c <= 0x9F) {
                append_escape(out, "\\u00", c);
                continue;
            }
            // No C1 control after all, so the lead is released and the current byte goes through
            // the ranges below; 0xC2 0xA9 passes unchanged.
            out += '\xC2';
            continuation_ = 1;
        }
        if (c < 0x20) {
            continuation_ = 0;
            if (c == '\r')
                held_ = c;
            else if (c == '\t' || c == '\n')
                out += byte;
            else
                append_escape(out, "\\x", c);
        } else if (c < 0x80) {
            continuation_ = 0;
            out += byte;
        } else if (c < 0xC0) {
            if (continuation_ > 0) {
                // Inside a sequence, bytes 0x80 to 0x9F are ordinary parts of a character, such as
                // the 0x82 of 0xE2 0x82 0xAC, and escaping them would break it.
                --continuation_;
                out += byte;
            } else if (c <= 0x9F) {
                append_escape(out, "\\x", c);
            } else {
                out += byte;
            }
        } else if (c == 0xC2) {
            continuation_ = 0;
            // Held back because only the next byte tells whether this begins a C1 control.
            held_ = c;
        } else {
            out += byte;
            continuation_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        }
    }
}

void TerminalEscaper::finish(std::string& out) {
    // Calling this between a carriage return and its line feed shows the former as \x0d, as the
    // pair is no longer seen together.
    if (held_ == '\r') append_escape(out, "\\x", '\r');
    // The lead byte alone: whatever comes next is not joined to it.
    if (held_ == 0xC2) out += '\xC2';
    // Clearing both fields lets the object start on a new text.
    held_ = 0;
    continuation_ = 0;
}

} // namespace wexlib
