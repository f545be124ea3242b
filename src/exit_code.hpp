#pragma once
// The exit codes of a run: what a handler returns and the process exits with.

// The names are the design's EXIT_*; the C library's macro EXIT_SUCCESS would rewrite the
// first of them, so it is included here once and its macro dropped (EXIT_FAILURE is kept).
#include <cstdlib>
#undef EXIT_SUCCESS

enum class ExitCode : int {
    EXIT_SUCCESS = 0,
    EXIT_USER_BREAK = 101,
    EXIT_CONFIG_ERROR = 102,
    EXIT_SYNTAX_ERROR = 103,
    EXIT_FILE_ERROR = 104,
    EXIT_OBJECT_CREATION_ERROR = 201,
    EXIT_ATTRIBUTE_MISSING = 202,
    EXIT_ATTRIBUTE_INVALID = 203,
    EXIT_DATE_INVALID = 204,
    EXIT_INTUIT_CONNECT_FAILED = 302,
    EXIT_QUICKBOOKS_EXCEPTION = 303,
    EXIT_QUERY_FAILED = 304,
    EXIT_REPORT_FAILED = 305,
};

/// The process status of an exit code.
constexpr int status(ExitCode code) { return static_cast<int>(code); }
