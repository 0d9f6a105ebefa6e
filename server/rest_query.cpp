#include "server/rest_query.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "server/api_error.hpp"

namespace corvane::server {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

[[noreturn]] void unknown_column(const Table& table, std::string_view column) {
    throw ApiError(
        400, "42703",
        "column " + std::string(table.name) + "." + std::string(column) + " does not exist");
}

[[noreturn]] void bad_input(std::string_view type, std::string_view text) {
    throw ApiError(
        400, "22P02",
        "invalid input syntax for type " + std::string(type) + ": \"" + std::string(text) + "\"");
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<const Column*> parse_select(const Table& table, std::string_view select) {
    std::vector<const Column*> columns;
    if (trim(select) == "*") {
        for (const auto& c : table.columns) columns.push_back(&c);
        return columns;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = select.find(',', start);
        const std::string_view name = trim(select.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (name.empty()) {
            throw ApiError(400, "PGRST100", "failed to parse select parameter");
        }
        const Column* column = table.find(name);
        if (column == nullptr) unknown_column(table, name);
        columns.push_back(column);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return columns;
}

SqlValue filter_value(const Column& column, std::string_view text) {
    switch (column.type) {
        case ColumnType::Text:
            return std::string(text);
        case ColumnType::Integer: {
            auto value = parse_int(text);
            if (!value) bad_input("integer", text);
            return *value;
        }
        case ColumnType::Real: {
            const std::string copy(text);
            char* end = nullptr;
            const double value = std::strtod(copy.c_str(), &end);
            if (copy.empty() || end != copy.c_str() + copy.size()) bad_input("real", text);
            return value;
        }
        case ColumnType::Boolean:
            if (text == "true") return std::int64_t{1};
            if (text == "false") return std::int64_t{0};
            bad_input("boolean", text);
        case ColumnType::Json:
            throw ApiError(400, "42883", "operator does not exist: json = text");
    }
    return std::string(text);
}

namespace {

// The items of an `in` list: "(a,b,"c,d")"; double quotes keep commas, backslash escapes.
std::vector<std::string> in_items(const Column& column, std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
        throw ApiError(400, "PGRST100",
                       "failed to parse filter on " + std::string(column.name) +
                           ": in takes a list in parentheses",
                       "", "Use in.(value1,value2)");
    }
    text = text.substr(1, text.size() - 2);
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size()) {
                current.push_back(text[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                current.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            items.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (quoted) {
        throw ApiError(400, "PGRST100",
                       "failed to parse filter on " + std::string(column.name) +
                           ": unterminated quote");
    }
    items.push_back(std::move(current));
    return items;
}

std::vector<OrderTerm> parse_order(const Table& table, std::string_view text) {
    std::vector<OrderTerm> order;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view term = trim(text.substr(start, comma - start));
        start = comma + 1;
        const std::size_t dot = term.find('.');
        const std::string_view name = term.substr(0, dot);
        if (name.empty()) throw ApiError(400, "PGRST100", "failed to parse order parameter");
        const Column* column = table.find(name);
        if (column == nullptr) unknown_column(table, name);
        OrderTerm item{column};
        std::string_view rest = dot == std::string_view::npos ? "" : term.substr(dot + 1);
        while (!rest.empty()) {
            const std::size_t next = rest.find('.');
            const std::string_view word = rest.substr(0, next);
            if (word == "asc") {
                item.descending = false;
            } else if (word == "desc") {
                item.descending = true;
            } else if (word == "nullsfirst") {
                item.nulls_first = true;
            } else if (word == "nullslast") {
                item.nulls_first = false;
            } else {
                throw ApiError(400, "PGRST100",
                               "failed to parse order parameter (" + std::string(term) + ")", "",
                               "Use column.asc or column.desc, optionally .nullsfirst or "
                               ".nullslast");
            }
            rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
        }
        order.push_back(item);
    }
    return order;
}

std::int64_t non_negative(std::string_view name, std::string_view text) {
    auto value = parse_int(text);
    if (!value || *value < 0) {
        throw ApiError(400, "PGRST100", std::string(name) + " must be a non-negative integer");
    }
    return *value;
}

}  // namespace

ReadQuery parse_read_query(const Table& table, const QueryParams& params) {
    ReadQuery query;
    bool have_select = false;
    for (const auto& [key, value] : params) {
        if (key == "select") {
            if (have_select) throw ApiError(400, "PGRST100", "select given more than once");
            have_select = true;
            query.columns = parse_select(table, value);
            continue;
        }
        if (key == "limit") {
            query.limit = non_negative("limit", value);
            continue;
        }
        if (key == "offset") {
            query.offset = non_negative("offset", value);
            continue;
        }
        if (key == "order") {
            query.order = parse_order(table, value);
            continue;
        }
        const Column* column = table.find(key);
        if (column == nullptr) unknown_column(table, key);
        const std::string_view text = value;
        const auto dot = text.find('.');
        if (dot == std::string_view::npos) {
            throw ApiError(400, "PGRST100",
                           "failed to parse filter on " + std::string(column->name) +
                               ": expected operator.value");
        }
        const std::string_view op = text.substr(0, dot);
        const std::string_view operand = text.substr(dot + 1);
        Filter filter{column, FilterOp::Eq, nullptr, {}};
        static constexpr std::pair<std::string_view, FilterOp> kCompare[] = {
            {"eq", FilterOp::Eq},  {"neq", FilterOp::Neq}, {"gt", FilterOp::Gt},
            {"gte", FilterOp::Gte}, {"lt", FilterOp::Lt},  {"lte", FilterOp::Lte},
        };
        bool known = false;
        for (const auto& [name, kind] : kCompare) {
            if (op == name) {
                filter.op = kind;
                filter.value = filter_value(*column, operand);
                known = true;
            }
        }
        if (known) {
            // handled above
        } else if (op == "in") {
            filter.op = FilterOp::In;
            for (const auto& item : in_items(*column, operand)) {
                filter.list.push_back(filter_value(*column, item));
            }
        } else if (op == "is") {
            filter.op = FilterOp::Is;
            if (operand == "null") {
                filter.value = nullptr;
            } else if (column->type == ColumnType::Boolean &&
                       (operand == "true" || operand == "false")) {
                filter.value = std::int64_t{operand == "true" ? 1 : 0};
            } else {
                throw ApiError(400, "PGRST100",
                               "failed to parse filter on " + std::string(column->name) +
                                   ": is takes null, true or false");
            }
        } else {
            throw ApiError(
                400, "PGRST100",
                "unsupported operator \"" + std::string(op) + "\" on " + std::string(column->name),
                "", "Operators: eq, neq, gt, gte, lt, lte, in, is");
        }
        query.filters.push_back(std::move(filter));
    }
    if (!have_select) query.columns = parse_select(table, "*");
    return query;
}

std::optional<RowRange> parse_row_range(std::string_view header) {
    header = trim(header);
    const std::size_t dash = header.find('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    const auto first = parse_int(header.substr(0, dash));
    if (!first || *first < 0) return std::nullopt;
    RowRange range{*first, std::nullopt};
    const std::string_view tail = header.substr(dash + 1);
    if (!tail.empty()) {
        const auto last = parse_int(tail);
        if (!last || *last < *first) return std::nullopt;
        range.last = last;
    }
    return range;
}

void apply_row_range(ReadQuery& query, const RowRange& range) {
    query.offset += range.first;
    if (range.last) {
        const std::int64_t count = *range.last - range.first + 1;
        query.limit = query.limit ? std::min(*query.limit, count) : count;
    }
}

std::string where_clause(const std::vector<Filter>& filters, std::vector<SqlValue>& bindings) {
    std::string sql;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const Filter& f = filters[i];
        sql += i == 0 ? " WHERE " : " AND ";
        sql += "\"" + std::string(f.column->name) + "\"";
        switch (f.op) {
            case FilterOp::Eq: sql += " = ?"; break;
            case FilterOp::Neq: sql += " <> ?"; break;
            case FilterOp::Is: sql += " IS ?"; break;
            case FilterOp::Gt: sql += " > ?"; break;
            case FilterOp::Gte: sql += " >= ?"; break;
            case FilterOp::Lt: sql += " < ?"; break;
            case FilterOp::Lte: sql += " <= ?"; break;
            case FilterOp::In: {
                sql += " IN (";
                for (std::size_t k = 0; k < f.list.size(); ++k) {
                    sql += k == 0 ? "?" : ", ?";
                    bindings.push_back(f.list[k]);
                }
                sql += ")";
                continue;
            }
        }
        bindings.push_back(f.value);
    }
    return sql;
}

}  // namespace corvane::server
