#pragma once
// The QuickBooks Online query language: SELECT * | COUNT(*) | fields FROM entity
// [WHERE cond AND ...] [ORDER BY | ORDERBY path [ASC|DESC]] [STARTPOSITION n] [MAXRESULTS n].
// Keywords, entity and property names are case-insensitive, and so are text comparisons.

#include "common.hpp"
#include "entities.hpp"

#include <string>
#include <vector>

namespace sandbox {

enum class QueryOp { Eq, Ne, Lt, Le, Gt, Ge, Like, In };

struct QueryValue {
    enum class Type { String, Number, Bool, CurrentDate } type = Type::String;
    std::string text; // the string's content, the number's digits, "true"/"false"
};

struct QueryCondition {
    std::vector<std::string> path; // canonical first segment, the rest as written
    QueryOp op = QueryOp::Eq;
    std::vector<QueryValue> values; // one, or the IN list
};

struct QueryStatement {
    const EntityInfo* entity = nullptr;
    bool count = false;
    std::vector<std::string> fields; // empty for * and COUNT(*)
    std::vector<QueryCondition> where;
    std::vector<std::string> order_by; // empty: store order
    bool descending = false;
    long start_position = 1;
    long max_results = 100;
};

/// Parses and validates a statement. Throws ApiError: 400 code 4000 "Error parsing query"
/// (QueryParserError detail) for syntax and lexical errors, 400 code 4001 "Invalid query"
/// (QueryValidationError detail) for unknown entities or properties, properties that cannot
/// be queried, and MAXRESULTS outside 1..1000.
QueryStatement parse_query(const std::string& text);

/// True when the record satisfies every condition of the statement, and, for name-list
/// entities whose WHERE never mentions Active, when the record is active.
bool query_matches(const QueryStatement& statement, const Json& record);

/// Runs the statement over the records (in store order) and returns the `QueryResponse`
/// object: {} when nothing is selected, {"totalCount": N} for COUNT(*), else the page with
/// the entity member, startPosition and maxResults (the page size), without totalCount, as
/// the service sends a page of records.
Json run_query(const QueryStatement& statement, const std::vector<const Json*>& records);

/// The records in the order of the statement's ORDER BY (stable: store order among equals),
/// unchanged without one. Its WHERE is not applied.
std::vector<const Json*> order_records(const QueryStatement& statement, std::vector<const Json*> records);

/// run_query over records already in the statement's order (order_records): it looks at the
/// records only up to the end of the page, and jumps to the page when every record matches.
Json run_ordered_query(const QueryStatement& statement, const std::vector<const Json*>& ordered);

/// The records of the page a SELECT (not COUNT) statement asks for, from records already in
/// its order, as run_ordered_query finds them (before a field list is applied).
std::vector<const Json*> query_page(const QueryStatement& statement, const std::vector<const Json*>& ordered);

} // namespace sandbox
