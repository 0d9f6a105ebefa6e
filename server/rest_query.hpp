#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/schema.hpp"
#include "server/sql_value.hpp"

namespace corvane::server {

enum class FilterOp { Eq, Neq, Is, Gt, Gte, Lt, Lte, In };

struct Filter {
    const Column* column;
    FilterOp op;
    SqlValue value;               // already converted to the column's storage type
    std::vector<SqlValue> list;   // the values of `in`
};

struct OrderTerm {
    const Column* column;
    bool descending = false;
    std::optional<bool> nulls_first;  // unset: the database's default for the direction
};

struct ReadQuery {
    std::vector<const Column*> columns;  // in the order the select list names them
    std::vector<Filter> filters;         // all must hold
    std::vector<OrderTerm> order;        // then insertion order
    std::optional<std::int64_t> limit;
    std::int64_t offset = 0;
};

// A row range as the Range header gives it ("0-24", "10-"): first row and, when bounded, last.
struct RowRange {
    std::int64_t first = 0;
    std::optional<std::int64_t> last;
};

// nullopt unless the text is a row range (a byte range such as "bytes=0-10" is not one).
std::optional<RowRange> parse_row_range(std::string_view header);

// Narrows a query to a row range: the range and any limit/offset parameters both hold.
void apply_row_range(ReadQuery& query, const RowRange& range);

// The SQL condition of the filters ("" when none, else " WHERE ...") with `?` marks; the
// values to bind are appended to `bindings` in order.
std::string where_clause(const std::vector<Filter>& filters, std::vector<SqlValue>& bindings);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Reads the query string of a table read: "select" (default "*"), "order"
// ("col.desc.nullslast,col2"), "limit", "offset", and any other parameter as a filter
// "column=op.value" with op one of eq, neq, gt, gte, lt, lte, is, in ("in.(a,b,"c,d")").
// Column names are checked against the table; values are typed for binding, never spliced
// into SQL.
// Throws ApiError (400) on anything it cannot use.
ReadQuery parse_read_query(const Table& table, const QueryParams& params);

// A select list: "*" or comma-separated column names (blanks around names ignored).
std::vector<const Column*> parse_select(const Table& table, std::string_view select);

// The value of a filter as stored in the column (booleans as 0/1, numbers parsed).
SqlValue filter_value(const Column& column, std::string_view text);

}  // namespace corvane::server
