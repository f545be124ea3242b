#pragma once
// Force-included into the unit tests built for Windows: the few POSIX calls the portable
// tests use to set up their surroundings, done the Windows way. The C runtime's _putenv_s
// also changes the process environment that GetEnvironmentVariableW reads.

#include <direct.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable.
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
