#pragma once
// The one small hierarchy of failures of the outside services (QuickBooks Online, Intuit's
// identity service, the network between). The clients throw them; BaseController::execute
// maps them to a message and an exit code. Expected failures inside the program never use it.

#include <stdexcept>
#include <string>

namespace wexlib {

/// Base of every failure of an outside service; what() is the text a user may be shown.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The request never got an answer: DNS, connection, TLS or a time-out. what() is one line.
/// transient() is true when the same request may well succeed at once if sent again: the
/// connection was reset or refused, or the time ran out before any byte of the answer came.
class NetworkError : public ServiceError {
public:
    explicit NetworkError(const std::string& what, bool transient = false)
        : ServiceError(what), transient_(transient) {}
    bool transient() const { return transient_; }

private:
    bool transient_;
};

/// A member looked up by name in a map was absent; key() is the missing member's name.
class KeyError : public std::runtime_error {
public:
    explicit KeyError(std::string key) : std::runtime_error("Key error: '" + key + "'"), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

} // namespace wexlib
