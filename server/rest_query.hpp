#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/schema.hpp"
#include "server/sql_value.hpp"

namespace corvane::server {

enum class FilterOp { Eq, Neq, Is };

struct Filter {
    const Column* column;
    FilterOp op;
    SqlValue value;  // already converted to the column's storage type
};

struct ReadQuery {
    std::vector<const Column*> columns;  // in the order the select list names them
    std::vector<Filter> filters;         // all must hold
    std::optional<std::int64_t> limit;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Reads the query string of a table read: "select" (default "*"), "limit", and any other
// parameter as a filter "column=op.value" with op one of eq, neq, is. Column names are
// checked against the table; values are typed for binding, never spliced into SQL.
// Throws ApiError (400) on anything it cannot use.
ReadQuery parse_read_query(const Table& table, const QueryParams& params);

// A select list: "*" or comma-separated column names (blanks around names ignored).
std::vector<const Column*> parse_select(const Table& table, std::string_view select);

// The value of a filter as stored in the column (booleans as 0/1, numbers parsed).
SqlValue filter_value(const Column& column, std::string_view text);

}  // namespace corvane::server
