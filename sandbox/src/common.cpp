/*
 * Gathers the stateless helpers the rest of the sandbox calls: dates, fault bodies, URL and form
 * coding, random texts, Base64 and amounts in JSON. Dates go through a day count since 1970: a
 * text is checked and turned into days, shifted or compared as an integer, and turned back into
 * year, month and day. Instants take the same path once the company offset is added, and parsing
 * subtracts an offset again. JSON answers are written by a recursive walk that passes down whether
 * a number is an amount.
 */
#include "common.hpp"

#include "wexlib/json/write.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sandbox {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian), after H. Hinnant.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end, where it needs no case of its own. 2024-03-01 gives era 5, yoe
    // 24, doy 0 and doe 8766, and so 730485 + 8766 - 719468 = 19783.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based year: 19783 gives era 5, doe 8766, yoe
// 24 and doy 0, which is 2024-03-01 again.
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives a year from 0 to 399.
    // The last term keeps the final day of the era, doe 146096, in year 399 rather than 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// m must be 1 to 12, because it indexes the table directly; parse_date_days checks the month
// before it calls.
unsigned days_in_month(int y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads exactly count digits at pos, with no sign or blank. A range running past the end fails
// before a character is read, so callers may pass a position they have not checked.
bool digits(const std::string& text, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days since the epoch of a "YYYY-MM-DD" prefix of text.
bool parse_date_days(const std::string& text, std::int64_t& days) {
    int y = 0, m = 0, d = 0;
    // The length is tested first because the dashes are read by index. Text after the tenth
    // character is ignored, which lets parse_timestamp use this for its date part; valid_date adds
    // its own length test.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, y) || !digits(text, 5, 2, m) ||
        !digits(text, 8, 2, d))
        return false;
    if (y < 1 || m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > days_in_month(y, m)) return false;
    days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

// Shifts the instant into company time and then splits it as if it were UTC. With a time, the
// result has a bar between clock and offset, as in 2026-03-02T10:48:27|-08:00, where the callers
// join the parts or put the milliseconds.
std::string format_local(std::int64_t seconds, bool with_time) {
    const std::int64_t local = seconds + COMPANY_OFFSET_MINUTES * 60;
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    // Division truncates toward zero, so an instant before 1970 can leave a negative rest, which
    // borrows one day. Second 0 is local -28800: rest becomes 57600 and days -1, giving
    // 1969-12-31T16:00:00.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    char buf[40];
    if (!with_time) {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
        return buf;
    }
    const int off = COMPANY_OFFSET_MINUTES < 0 ? -COMPANY_OFFSET_MINUTES : COMPANY_OFFSET_MINUTES;
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", y, m, d, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    std::string out = buf;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", COMPANY_OFFSET_MINUTES < 0 ? '-' : '+', off / 60, off % 60);
    return out + "|" + buf;
}

} // namespace

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_time(std::int64_t seconds) {
    std::string text = format_local(seconds, true);
    const auto bar = text.find('|');
    return text.substr(0, bar) + text.substr(bar + 1);
}

std::string iso_time_millis(std::int64_t millis) {
    std::int64_t seconds = millis / 1000;
    std::int64_t ms = millis % 1000;
    // Keeps the fraction between 0 and 999 for instants before 1970: -1 splits into 0 and -1, and
    // becomes second -1 with .999.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    std::string text = format_local(seconds, true);
    const auto bar = text.find('|');
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms));
    return text.substr(0, bar) + frac + text.substr(bar + 1);
}

std::string iso_date(std::int64_t seconds) { return format_local(seconds, false); }

std::string today() { return iso_date(now_seconds()); }

// Goes through the day count, so month ends and leap days need no case here: 2024-02-28 plus 2 is
// 2024-03-01. If a time follows the date, it is dropped from the result.
std::string add_days(const std::string& date, int days) {
    std::int64_t d = 0;
    if (!parse_date_days(date, d)) return date;
    int y = 0;
    unsigned m = 0, day = 0;
    civil_from_days(d + days, y, m, day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, day);
    return buf;
}

int days_between(const std::string& a, const std::string& b) {
    std::int64_t da = 0, db = 0;
    if (!parse_date_days(a, da) || !parse_date_days(b, db)) return 0;
    return static_cast<int>(db - da);
}

bool valid_date(const std::string& text) {
    std::int64_t d = 0;
    return text.size() == 10 && parse_date_days(text, d);
}

bool parse_timestamp(const std::string& text, std::int64_t& seconds) {
    std::int64_t days = 0;
    if (!parse_date_days(text, days)) return false;
    if (text.size() == 10) {
        // Local time is behind UTC when the offset is negative, so the offset is subtracted:
        // 1970-01-01 gives 0 + 28800.
        seconds = days * 86400 - COMPANY_OFFSET_MINUTES * 60;
        return true;
    }
    int hh = 0, mm = 0, ss = 0;
    // Index 10 exists because the text is longer than ten here. The length of 19 is tested before
    // the colons at 13 and 16 are read.
    if (text[10] != 'T' || !digits(text, 11, 2, hh) || text.size() < 19 || text[13] != ':' ||
        !digits(text, 14, 2, mm) || text[16] != ':' || !digits(text, 17, 2, ss))
        return false;
    std::size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
    }
    // A time without a zone is taken as company time, the same as a bare date.
    int offset_minutes = COMPANY_OFFSET_MINUTES;
    if (pos < text.size()) {
        if (text[pos] == 'Z' && pos + 1 == text.size()) {
            offset_minutes = 0;
        } else if ((text[pos] == '+' || text[pos] == '-') && pos + 6 == text.size() && text[pos + 3] == ':') {
            int oh = 0, om = 0;
            if (!digits(text, pos + 1, 2, oh) || !digits(text, pos + 4, 2, om)) return false;
            offset_minutes = (text[pos] == '-' ? -1 : 1) * (oh * 60 + om);
        } else {
            return false;
        }
    }
    seconds = days * 86400 + hh * 3600 + mm * 60 + ss - offset_minutes * 60;
    return true;
}

Json fault_body(const std::string& code, const std::string& message, const std::string& detail,
                const std::string& element, const std::string& type) {
    Json error = {{"Message", message}, {"Detail", detail}, {"code", code}, {"element", element}};
    return Json {{"Fault", {{"Error", Json::array({error})}, {"type", type}}}, {"time", iso_time_millis(now_millis())}};
}

ApiError validation_fault(const std::string& code, const std::string& message, const std::string& detail,
                          const std::string& element) {
    return ApiError(400, fault_body(code, message, detail, element));
}

ApiError object_not_found(const std::string& detail) {
    return validation_fault("610", "Object Not Found",
                            detail.empty() ? "Object Not Found: Something you're trying to use has been made "
                                             "inactive or deleted. Check the accounts, customers, items, vendors or "
                                             "employees."
                                           : detail);
}

ApiError unsupported_operation(const std::string& detail) {
    return validation_fault("500", "Unsupported Operation", detail);
}

// Differs from fault_body in more than case: time is a number, and the other sections are present
// as null or empty arrays. fail_answer adds to the first entry of fault.error, so that nesting
// must stay.
Json gateway_fault_body(const std::string& code, const std::string& message, const std::string& detail,
                        const std::string& type) {
    Json error = {{"message", message}, {"detail", detail}, {"code", code}, {"element", nullptr}};
    return Json {{"warnings", nullptr},
                 {"intuitObject", nullptr},
                 {"fault", {{"error", Json::array({error})}, {"type", type}}},
                 {"report", nullptr},
                 {"queryResponse", nullptr},
                 {"batchItemResponse", Json::array()},
                 {"attachableResponse", Json::array()},
                 {"syncErrorResponse", nullptr},
                 {"requestId", nullptr},
                 {"time", now_millis()},
                 {"status", nullptr},
                 {"cdcresponse", Json::array()}};
}

// Works in one pass, so decoded output is not decoded again: %2541 becomes %41. A percent sign
// without two hex digits after it is copied as it is.
std::string url_decode(const std::string& text, bool plus_as_space) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string url_encode(const std::string& text) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// Splits on & and on the first = before decoding, so an escaped %26 or %3D stays part of its name
// or value. Empty pieces, as in a=1&&b=2, are dropped and repeated keys are kept.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            if (eq == std::string::npos)
                pairs.emplace_back(url_decode(pair, true), "");
            else
                pairs.emplace_back(url_decode(pair.substr(0, eq), true), url_decode(pair.substr(eq + 1), true));
        }
        start = end + 1;
    }
    return pairs;
}

std::string form_value(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return "";
}

namespace {
std::string random_from(const char* alphabet, std::size_t alphabet_size, std::size_t length) {
    std::string out;
    std::vector<unsigned char> bytes(length);
    // RAND_bytes returns 1 on success. Going on after a failure could turn the zero-filled buffer
    // into a constant text, so this throws instead.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("secure random source failed");
    for (unsigned char b : bytes)
        out += alphabet[b % alphabet_size];
    return out;
}
} // namespace

std::string random_alnum(std::size_t length) {
    // The array holds 63 characters with its closing NUL; passing 62 keeps the NUL out of the
    // result.
    static const char ALNUM[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 248 is the largest multiple of 62 below 256; the bias of b % 62 is harmless here.
    return random_from(ALNUM, 62, length);
}

std::string random_hex(std::size_t length) { return random_from("0123456789abcdef", 16, length); }

// Turns each group of four characters into up to three bytes. out is cleared first and may hold
// part of the data when false is returned; an empty text succeeds with an empty result.
bool base64_decode(const std::string& text, std::string& out) {
    auto value = [](char c) {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    out.clear();
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                v[j] = 0;
                ++pad;
            } else {
                if (pad) return false;
                v[j] = value(c);
                if (v[j] < 0) return false;
            }
        }
        // TWE= has the values 19, 22, 4 and one pad, which make 0x4D6100; the bytes 4D and 61 are
        // written, the text Ma.
        const unsigned chunk = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((chunk >> 16) & 255);
        if (pad < 2) out += static_cast<char>((chunk >> 8) & 255);
        if (pad < 1) out += static_cast<char>(chunk & 255);
    }
    return true;
}

std::string base64_encode(const std::string& data) {
    static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t left = data.size() - i;
        // Without the cast to unsigned char, a byte above 127 could be sign-extended and overwrite
        // the bits of its neighbours.
        const unsigned chunk = (static_cast<unsigned char>(data[i]) << 16) |
                               (left > 1 ? static_cast<unsigned char>(data[i + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<unsigned char>(data[i + 2]) : 0);
        out += ALPHABET[(chunk >> 18) & 63];
        out += ALPHABET[(chunk >> 12) & 63];
        out += left > 1 ? ALPHABET[(chunk >> 6) & 63] : '=';
        out += left > 2 ? ALPHABET[chunk & 63] : '=';
    }
    return out;
}

std::string money(double amount) {
    char buf[64];
    const double rounded = cents(amount);
    // A small negative amount such as -0.001 rounds to negative zero, which would print as -0.00;
    // the test replaces it with plain zero.
    std::snprintf(buf, sizeof buf, "%.2f", rounded == 0 ? 0.0 : rounded);
    return buf;
}

double cents(double amount) { return std::round(amount * 100.0) / 100.0; }

double number_of(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (end && *end == '\0' && !text.empty()) return d;
    }
    return 0;
}

bool is_money_member(const std::string& name) {
    // Keep this list in byte order: binary_search needs sorted input and could miss names
    // otherwise.
    static const std::vector<std::string> MONEY = {
        "Amount",   "Balance",          "BalanceWithJobs", "CurrentBalance",  "CurrentBalanceWithSubAccounts",
        "Deposit",  "NetAmountTaxable", "OpeningBalance",  "RemainingCredit", "TotalAmt",
        "TotalTax", "UnappliedAmt"};
    return std::binary_search(MONEY.begin(), MONEY.end(), name);
}

std::string money_text(const Json& number) {
    const double amount = number.get<double>();
    // Tests the rounded value, so 0.004 and -0.004 are written as 0 too, not as 0.00 or -0.00.
    if (cents(amount) == 0) return "0";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", amount);
    return buf;
}

namespace {

// Walks the value depth first and appends to out. money applies to this value alone and matters
// only if it is a number, so an amount held as text stays a quoted text.
void append_member_json(std::string& out, const Json& value, bool money) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            wexlib::append_compact_json_string(out, it.key());
            out += ':';
            append_member_json(out, it.value(), is_money_member(it.key()));
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first) out += ',';
            first = false;
            // Items have no name of their own, so a number in an array is not written as an amount
            // even under a money member. Objects in it decide again by their own keys.
            append_member_json(out, item, false);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        wexlib::append_compact_json_string(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        out += money ? money_text(value) : value.dump();
        return;
    default:
        out += value.dump();
    }
}

} // namespace

std::string service_json(const Json& value) {
    std::string out;
    append_member_json(out, value, false);
    return out;
}

void append_service_json(std::string& out, const Json& value) { append_member_json(out, value, false); }

} // namespace sandbox
