#pragma once
// Small helpers every part of the sandbox shares: the JSON type, the service's clock and
// time texts, the error bodies of the Accounting API, and text and URL helpers.

#include "wexlib/text_util.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

using Json = nlohmann::ordered_json;

/// The company's fixed UTC offset; the service writes its times in Pacific time.
inline constexpr int COMPANY_OFFSET_MINUTES = -8 * 60;

/// Seconds since the Unix epoch, now.
std::int64_t now_seconds();
/// Milliseconds since the Unix epoch, now.
std::int64_t now_millis();
/// "2026-03-02T10:48:27.082-08:00": the envelope `time` of the API, company offset.
std::string iso_time_millis(std::int64_t millis);
/// "2026-03-02T10:48:27-08:00": MetaData times and report Header.Time, whole seconds.
std::string iso_time(std::int64_t seconds);
/// "2026-03-02": the company's date of an instant.
std::string iso_date(std::int64_t seconds);
/// Today's date in the company's time zone.
std::string today();
/// Adds days to a "YYYY-MM-DD" date; returns the date unchanged when it does not parse.
std::string add_days(const std::string& date, int days);
/// Days from date a to date b (b - a); 0 when either does not parse.
int days_between(const std::string& a, const std::string& b);
/// True when text is a real calendar date "YYYY-MM-DD".
bool valid_date(const std::string& text);
/// Parses "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS[.fff][Z|+hh:mm|-hh:mm]" to epoch seconds
/// (milliseconds dropped; a bare date is midnight in the company's zone). False otherwise.
bool parse_timestamp(const std::string& text, std::int64_t& seconds);

/// A failure the API answers with an HTTP status and a body; thrown inside request handling.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, Json body, std::string content_type = "application/json;charset=UTF-8")
        : std::runtime_error("api error"), status(status), body(std::move(body)),
          content_type(std::move(content_type)) {}
    int status;
    Json body;
    std::string content_type;
};

/// The capitalised `Fault` body: {"Fault":{"Error":[...],"type":type},"time":...}.
Json fault_body(const std::string& code, const std::string& message, const std::string& detail,
                const std::string& element = "", const std::string& type = "ValidationFault");
/// An ApiError with HTTP 400 and a ValidationFault of one error.
ApiError validation_fault(const std::string& code, const std::string& message, const std::string& detail,
                          const std::string& element = "");
/// 400 code 610, the object-not-found fault.
ApiError object_not_found(const std::string& detail = "");
/// 400 code 500, "Unsupported Operation".
ApiError unsupported_operation(const std::string& detail);
/// The gateway's lowercase `fault` body (401, 403, 429): time in epoch milliseconds.
Json gateway_fault_body(const std::string& code, const std::string& message, const std::string& detail,
                        const std::string& type);

// The text helpers are the program's own (wexlib/text_util.hpp).
using wexlib::iequals;
using wexlib::starts_with;
/// ASCII lower case.
inline std::string lower(std::string_view text) { return wexlib::to_lower(text); }
/// Decodes %XX escapes; with plus_as_space, "+" becomes a blank (form encoding).
std::string url_decode(const std::string& text, bool plus_as_space);
/// Percent-encodes every byte but the RFC 3986 unreserved characters.
std::string url_encode(const std::string& text);
/// Pairs of a form-encoded text ("a=1&b=2"), decoded, in order, "+" as blank.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& text);
/// The first value of key among pairs, or "".
std::string form_value(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key);
/// Characters of [A-Za-z0-9] from the secure random source.
std::string random_alnum(std::size_t length);
/// Lower-case hex digits from the secure random source.
std::string random_hex(std::size_t length);
/// Standard Base64 decoding (for HTTP Basic); false on malformed text.
bool base64_decode(const std::string& text, std::string& out);
/// Standard Base64 encoding.
std::string base64_encode(const std::string& data);
/// A money amount as the reports and the PDF show it: "1234.50", "-89.50".
std::string money(double amount);
/// Rounds to cents.
double cents(double amount);
/// A JSON value as a number: numbers as they are, numeric texts parsed; 0 otherwise.
double number_of(const Json& value);
/// True for the members that hold an amount of money (Amount, TotalAmt, Balance, ...), which
/// the service writes as money_text.
bool is_money_member(const std::string& name);
/// A number as the service writes an amount: two decimals ("100.00", "-89.50"), and a zero
/// as "0".
std::string money_text(const Json& number);
/// The JSON text of an answer as the service writes it: compact, UTF-8 as it is, amounts of
/// the money members as money_text, other numbers as nlohmann writes them.
std::string service_json(const Json& value);
/// service_json appended to out.
void append_service_json(std::string& out, const Json& value);
/// Escapes &, <, >, " for HTML text and attributes; an apostrophe stays as it is on the
/// sandbox's pages.
inline std::string html_escape(std::string_view text) { return wexlib::html_escape(text, false); }

} // namespace sandbox
