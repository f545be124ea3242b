#pragma once
// Test support shared by the unit tests: an environment variable changed for one test and put
// back afterwards. Portable: the unit tests built for Windows get setenv and unsetenv from
// tests/unit/win32/posix_shims.hpp.

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

/// Keeps the value an environment variable has (or its absence) and puts it back when the
/// object goes away; the two-argument form also sets the variable (unsets it for nullptr).
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
    }
    ScopedEnv(const char* name, const char* value) : ScopedEnv(name) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace test_support
