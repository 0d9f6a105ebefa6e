#pragma once
// The PostgREST query subset: filters, order, limit and offset read from a URL.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/json.hpp"
#include "server/schema.hpp"
#include "server/sql_value.hpp"

namespace corvane::server {

// Or and And are groups of filters (`terms`); the others compare one column.
enum class FilterOp { Eq, Neq, Is, Gt, Gte, Lt, Lte, In, Like, ILike, Or, And };

struct Filter {
    const Column* column;  // null for Or / And
    FilterOp op;
    SqlValue value;              // already converted to the column's storage type; for Like
                                 // and ILike a LIKE pattern ("%" any run, "_" one character)
    std::vector<SqlValue> list;  // the values of `in`
    bool negated = false;        // "not.": the condition must not hold (NULL never holds)
    std::vector<Filter> terms;   // the members of Or / And
};

struct OrderTerm {
    const Column* column;
    bool descending = false;
    std::optional<bool> nulls_first;  // unset: the database's default for the direction
};

// One entry of a select list: "col", "label:col", "col::type" or "label:col::type".
struct SelectItem {
    const Column* column;
    std::string label;               // the key in the answer (the column's name by default)
    std::optional<ColumnType> cast;  // the type the value is given in the answer
};

struct ReadQuery {
    std::vector<const Column*> columns;  // each column read once, in select-list order
    std::vector<SelectItem> items;       // what the answer shows, in select-list order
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
// SQLite takes GLOB and 0/1; PostgreSQL takes LIKE and TRUE/FALSE.
enum class SqlDialect { Sqlite, Postgres };

std::string where_clause(const std::vector<Filter>& filters, std::vector<SqlValue>& bindings,
                         SqlDialect dialect = SqlDialect::Sqlite);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// A logic group "or=(a.eq.1,and(b.gt.2,c.is.null))" (key "or", "and", "not.or" or "not.and";
// `list` with its parentheses).
Filter parse_group(const Table& table, std::string_view key, std::string_view list,
                   std::size_t depth = 0);

// Reads the query string of a table read: "select" (default "*"), "order"
// ("col.desc.nullslast,col2"), "limit", "offset", and any other parameter as a filter
// "column=op.value" with op one of eq, neq, gt, gte, lt, lte, is, in ("in.(a,b,"c,d")"), like,
// ilike ("*" as the wildcard), each may be prefixed "not."; and logic groups or=(...)/and=(...).
// Order terms without nullsfirst/nullslast get NULLs last going up and first going down.
// Column names are checked against the table; values are typed for binding, never spliced
// into SQL.
// Throws ApiError (400) on anything it cannot use.
ReadQuery parse_read_query(const Table& table, const QueryParams& params);

// A select list: "*" or comma-separated items "[label:]column[::type]" (blanks around them
// ignored); type is text, integer (int, bigint, ...), real (numeric, float, ...) or boolean.
std::vector<SelectItem> parse_select_items(const Table& table, std::string_view select);
// The columns a select list reads, each once.
std::vector<const Column*> parse_select(const Table& table, std::string_view select);

// Rows as read (keys are column names) turned into what the select list shows: labels as
// keys, cast values. Throws ApiError when a value cannot take its cast.
Json shape_rows(Json rows, const std::vector<SelectItem>& items);

// The value of a filter as stored in the column (booleans as 0/1, numbers parsed).
SqlValue filter_value(const Column& column, std::string_view text);

}  // namespace corvane::server
