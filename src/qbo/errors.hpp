#pragma once
// The failure kinds of the QuickBooks Online API client. They are siblings under QboError so
// that a handler can try them in any order; in particular ValidationError is not a kind of
// ServiceFailure.

#include "wexlib/service_error.hpp"

#include <string>

namespace qbo {

/// Base of the API client's failures: what() is the service's own message (or "HTTP status
/// N" when the answer carried none); status() the HTTP status (0 when none), code() the
/// service's error code ("" when none), intuit_tid() Intuit's transaction id ("" when none),
/// service_message() and service_detail() the fault's own Message and Detail ("" when none).
class QboError : public wexlib::ServiceError {
public:
    QboError(const std::string& message, long status = 0, std::string code = {}, std::string intuit_tid = {})
        : wexlib::ServiceError(message), status_(status), code_(std::move(code)), intuit_tid_(std::move(intuit_tid)) {}
    long status() const { return status_; }
    const std::string& code() const { return code_; }
    const std::string& intuit_tid() const { return intuit_tid_; }
    const std::string& service_message() const { return service_message_; }
    const std::string& service_detail() const { return service_detail_; }
    void set_service_texts(std::string message, std::string detail) {
        service_message_ = std::move(message);
        service_detail_ = std::move(detail);
    }

private:
    long status_;
    std::string code_;
    std::string intuit_tid_;
    std::string service_message_, service_detail_;
};

/// HTTP 401 or 403 (other than throttling): the access token or the app's grant is refused.
class AuthorizationError : public QboError {
public:
    using QboError::QboError;
};

/// Fault code 610: the record does not exist (or is deleted or inactive).
class ObjectNotFoundError : public QboError {
public:
    using QboError::QboError;
};

/// Fault codes 4000 and 4001: the query parser or the query validation refused the statement.
class ValidationError : public QboError {
public:
    using QboError::QboError;
};

/// Every other fault of the service, and an answer that is not what the operation expects.
class ServiceFailure : public QboError {
public:
    using QboError::QboError;
};

} // namespace qbo
