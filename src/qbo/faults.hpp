#pragma once
// Reading the service's failure out of an answer, whatever its form: the Fault envelope, the
// gateway's lowercase fault envelope, XML, an HTML page, plain text or nothing.

#include "qbo/record.hpp"

#include <optional>
#include <string>

namespace qbo {

/// The failure an answer reports: the text for the user, the first error code ("" when none)
/// and whether the text came from a fault envelope (true) or from a page or text (false).
struct Fault {
    std::string message;
    std::string code;
    bool from_envelope = false;
    std::string service_message = {}; // the envelope's Message texts, joined by "; "
    std::string service_detail = {};  // the envelope's Detail texts, joined by "; "
    std::string type = {};            // the envelope's fault type ("AuthenticationFault"), "" when none
};

/// The fault of a parsed JSON answer: a "Fault" or non-null "fault" member at the top level or
/// inside "QueryResponse"; nullopt when there is none.
std::optional<Fault> json_fault(const Json& body);

/// The fault of an answer body of any form; an empty message when the body tells nothing.
Fault read_fault(const std::string& body);

/// True for a fault that refuses the access token itself (a new one may be taken): the
/// gateway's code 3200, code 100 "General Authentication Error", or a fault of type
/// AuthenticationFault or AUTHENTICATION, in any of the envelope's forms.
bool is_authentication_fault(const Fault& fault);

/// True for an answer that asks to come back later: HTTP 429, or 403 with code 3001.
bool is_throttled(long status, const Fault& fault);

/// Throws the failure kind for the answer's status and fault: AuthorizationError for 401 and
/// 403 (but throttling), ObjectNotFoundError for code 610, ValidationError for 4000 and 4001,
/// ServiceFailure otherwise. The text is the fault's message, "HTTP status N: <text>" for a
/// page or text, or "HTTP status N" when there is none.
[[noreturn]] void raise_failure(long status, const Fault& fault, const std::string& intuit_tid);

} // namespace qbo
