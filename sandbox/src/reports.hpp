#pragma once
// Report documents under /reports/{ReportName}: Header, Columns and nested Rows with every
// cell a text, computed from the company's transactions and accounts.

#include "store.hpp"

#include <map>
#include <string>
#include <vector>

namespace sandbox {

/// The 23 report endpoint names the sandbox serves, in a fixed order.
const std::vector<std::string>& report_names();

/// The report document for name and the query parameters (start_date, end_date,
/// report_date, ...). Throws ApiError: 400 code 5020 for a name that is not an endpoint
/// (names are case-sensitive), 400 code 2010 for a malformed date.
Json build_report(const Store& store, const std::string& name, const std::map<std::string, std::string>& params);

} // namespace sandbox
