#include "server/rest_query.hpp"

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
            auto limit = parse_int(value);
            if (!limit || *limit < 0) {
                throw ApiError(400, "PGRST100", "limit must be a non-negative integer");
            }
            query.limit = limit;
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
        Filter filter{column, FilterOp::Eq, nullptr};
        if (op == "eq" || op == "neq") {
            filter.op = op == "eq" ? FilterOp::Eq : FilterOp::Neq;
            filter.value = filter_value(*column, operand);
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
                "unsupported operator \"" + std::string(op) + "\" on " + std::string(column->name));
        }
        query.filters.push_back(std::move(filter));
    }
    if (!have_select) query.columns = parse_select(table, "*");
    return query;
}

}  // namespace corvane::server
