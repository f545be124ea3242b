#pragma once

#include <string>
#include <vector>

namespace wexlib {

/// An ordered list of error texts carried by an object; texts are only ever appended.
class Error {
public:
    /// Appends one text.
    void add_error(const std::string& text) { errors_.push_back(text); }
    /// Appends every text of the list, in order.
    void add_errors(const std::vector<std::string>& texts) {
        errors_.insert(errors_.end(), texts.begin(), texts.end());
    }
    /// The list itself; callers may append to it directly.
    std::vector<std::string>& errors() { return errors_; }
    const std::vector<std::string>& errors() const { return errors_; }

protected:
    ~Error() = default;

private:
    std::vector<std::string> errors_;
};

} // namespace wexlib
