#pragma once
// The rows of an answer rendered straight from its text, without building its tree: the bytes
// that select, query and get show through the tree (the client's records, the controller's
// columns, OutputFormatter), for the answers this reader takes.

#include "output/formats.hpp"

#include <cstddef>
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
/// As query_rows_text; row_count gets the number of rows rendered.
std::optional<std::string> counted_query_rows_text(std::string& body, const std::string& entity, OutputFormat format,
                                                   FieldChoice fields, const std::vector<std::string>& essential,
                                                   std::size_t& row_count);

/// The rows of one page of a query answer, as query_rows_text renders them.
struct PageRows {
    std::string text;        ///< the rows shown, joined by the format's row separator (rfc4180: each ends in CR LF)
    std::size_t rows = 0;    ///< how many rows text holds
    std::size_t records = 0; ///< the records of the answer, shown or not
};

/// query_rows_text for one page of a listing: at most limit records shown, without the list's
/// prefix and suffix. nullopt for the answers query_rows_text leaves to the tree path. rfc4180
/// rows are the rfc4180 writer's lines of the essential fields (numbers as sent); nullopt for
/// all fields and for a page with a text that looks like a formula, which the writer decides.
std::optional<PageRows> query_page_rows(std::string& body, const std::string& entity, OutputFormat format,
                                        FieldChoice fields, const std::vector<std::string>& essential,
                                        std::size_t limit);

/// What the tree path shows for the record of a get answer ({"Invoice": {...}, "time": ...}):
/// its one row, as query_rows_text renders a record. nullopt for an answer left to the tree
/// path: no object of the entity's name, a fault, and everything query_rows_text leaves.
std::optional<std::string> record_row_text(std::string& body, const std::string& entity, OutputFormat format,
                                           FieldChoice fields, const std::vector<std::string>& essential);

} // namespace controllers
