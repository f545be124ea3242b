#pragma once
// The rows of a query answer rendered straight from its text, without building its tree: the
// bytes BaseController::query_and_show shows through the tree (qbo::Client::query_records,
// then OutputFormatter), for the answers this reader takes.

#include "formats.hpp"

#include <optional>
#include <string>
#include <vector>

namespace controllers {

/// What the tree path shows for the records of a query answer of entity (an API class name):
/// one row a record, all its members or the essential ones, in the format. nullopt for an
/// answer left to the tree path, which then reads or refuses it: anything that is not a plain
/// answer (a fault, no QueryResponse, a syntax error, trailing text, a repeated name, a number
/// out of range, deep nesting, more than one list of records to choose from). body gets
/// simdjson's padding beyond its size; its text is unchanged.
std::optional<std::string> query_rows_text(std::string& body, const std::string& entity, OutputFormat format,
                                           FieldChoice fields, const std::vector<std::string>& essential);

} // namespace controllers
