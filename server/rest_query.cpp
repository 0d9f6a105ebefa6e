#include "server/rest_query.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "server/api_error.hpp"
#include "server/select_list.hpp"

namespace corvane::server {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Names from the URL as they may appear in a message: control bytes written as \u00XX.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

[[noreturn]] void unknown_column(const Table& table, std::string_view column) {
    throw ApiError(
        400, "42703",
        "column " + std::string(table.name) + "." + printable(column) + " does not exist");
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

namespace {

std::optional<ColumnType> cast_type(std::string_view name) {
    static constexpr std::pair<std::string_view, ColumnType> kTypes[] = {
        {"text", ColumnType::Text},
        {"varchar", ColumnType::Text},
        {"int", ColumnType::Integer},
        {"integer", ColumnType::Integer},
        {"int4", ColumnType::Integer},
        {"int8", ColumnType::Integer},
        {"bigint", ColumnType::Integer},
        {"smallint", ColumnType::Integer},
        {"real", ColumnType::Real},
        {"float", ColumnType::Real},
        {"float8", ColumnType::Real},
        {"numeric", ColumnType::Real},
        {"double precision", ColumnType::Real},
        {"boolean", ColumnType::Boolean},
        {"bool", ColumnType::Boolean},
    };
    for (const auto& [text, type] : kTypes) {
        if (name == text) return type;
    }
    return std::nullopt;
}

// The spellings PostgreSQL takes for a boolean, in any case.
std::optional<bool> parse_boolean(std::string_view text) {
    std::string lower(trim(text));
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* yes : {"t", "true", "y", "yes", "on", "1"}) {
        if (lower == yes) return true;
    }
    for (const char* no : {"f", "false", "n", "no", "off", "0"}) {
        if (lower == no) return false;
    }
    return std::nullopt;
}

}  // namespace

std::vector<SelectItem> parse_select_items(const Table& table, std::string_view select) {
    std::vector<SelectItem> items;
    if (trim(select) == "*") {
        for (const auto& c : table.columns) items.push_back({&c, std::string(c.name), {}});
        return items;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = select.find(',', start);
        std::string_view item = trim(select.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        std::optional<ColumnType> cast;
        if (const std::size_t at = item.find("::"); at != std::string_view::npos) {
            const std::string_view type = trim(item.substr(at + 2));
            cast = cast_type(type);
            if (!cast) {
                throw ApiError(400, "42704", "type \"" + printable(type) + "\" does not exist");
            }
            item = trim(item.substr(0, at));
        }
        std::string_view label;
        if (const std::size_t colon = item.find(':'); colon != std::string_view::npos) {
            label = trim(item.substr(0, colon));
            item = trim(item.substr(colon + 1));
            if (label.empty()) throw ApiError(400, "PGRST100", "failed to parse select parameter");
        }
        if (item.empty()) throw ApiError(400, "PGRST100", "failed to parse select parameter");
        const Column* column = table.find(item);
        if (column == nullptr) unknown_column(table, item);
        items.push_back({column, std::string(label.empty() ? column->name : label), cast});
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    check_select_list(items);
    return items;
}

std::vector<const Column*> parse_select(const Table& table, std::string_view select) {
    std::vector<const Column*> columns;
    for (const auto& item : parse_select_items(table, select)) {
        if (std::find(columns.begin(), columns.end(), item.column) == columns.end()) {
            columns.push_back(item.column);
        }
    }
    return columns;
}

namespace {

[[noreturn]] void cannot_cast(const Json& value, ColumnType type) {
    throw ApiError(400, "22P02",
                   "invalid input syntax for type " + std::string(type_name(type)) + ": " +
                       value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json cast_value(const Json& value, ColumnType type) {
    if (value.is_null()) return value;
    switch (type) {
        case ColumnType::Text:
            if (value.is_string()) return value;
            return value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case ColumnType::Integer:
            if (value.is_number_integer()) return value;
            if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
            if (value.is_number_float()) {
                const double d = value.get<double>();
                if (d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(std::llround(d));
            }
            if (value.is_string()) {
                if (auto parsed = parse_int(trim(value.get<std::string>()))) return *parsed;
            }
            cannot_cast(value, type);
        case ColumnType::Real:
            if (value.is_number()) return value.get<double>();
            if (value.is_string()) {
                const std::string text(trim(value.get<std::string>()));
                char* end = nullptr;
                const double d = std::strtod(text.c_str(), &end);
                if (!text.empty() && end == text.c_str() + text.size()) return d;
            }
            cannot_cast(value, type);
        case ColumnType::Boolean:
            if (value.is_boolean()) return value;
            if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
            if (value.is_string()) {
                if (auto parsed = parse_boolean(value.get<std::string>())) return *parsed;
            }
            cannot_cast(value, type);
        case ColumnType::Json:
            return value;
    }
    return value;
}

}  // namespace

Json shape_rows(Json rows, const std::vector<SelectItem>& items) {
    bool plain = true;
    for (const auto& item : items) plain &= !item.cast && item.label == item.column->name;
    if (plain || !rows.is_array()) return rows;
    Json shaped = Json::array();
    shaped.get_ref<Json::array_t&>().reserve(rows.size());
    for (const auto& row : rows) {
        // The labels are distinct (check_select_list), so each key is appended, never looked up.
        Json out = Json::object();
        auto& fields = out.get_ref<Json::object_t&>();
        fields.reserve(items.size());
        for (const auto& item : items) {
            const auto found = row.find(std::string(item.column->name));
            const Json value = found == row.end() ? Json(nullptr) : *found;
            fields.emplace_back(item.label, item.cast ? cast_value(value, *item.cast) : value);
        }
        shaped.push_back(std::move(out));
    }
    return shaped;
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
        case ColumnType::Boolean: {
            const auto value = parse_boolean(text);
            if (!value) bad_input("boolean", text);
            return std::int64_t{*value ? 1 : 0};
        }
        case ColumnType::Json:
            throw ApiError(400, "42883", "operator does not exist: json = text");
    }
    return std::string(text);
}

namespace {

// The items of an `in` list: "(a,b,"c,d")"; double quotes around an item keep commas, backslash
// escapes; a quote inside a bare item is kept.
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
        } else if (c == '"' && current.empty()) {
            // Only a quote that opens an item quotes it; one inside a bare value is a character.
            quoted = true;
        } else if (c == ',') {
            items.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (quoted) {
        throw ApiError(
            400, "PGRST100",
            "failed to parse filter on " + std::string(column.name) + ": unterminated quote");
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
        // Unless told, NULLs sort as if larger than every value: last going up, first down.
        if (!item.nulls_first) item.nulls_first = item.descending;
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

namespace {

// "*" is the wildcard of like/ilike in a URL (a "%" would need escaping there). A pattern that
// ends in a backslash escaping nothing is refused here, as PostgreSQL refuses it, so that both
// stores answer alike whether or not any row is compared.
std::string like_pattern(std::string_view text) {
    std::size_t backslashes = 0;
    while (backslashes < text.size() && text[text.size() - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) {
        throw ApiError(400, "22025", "LIKE pattern must not end with escape character");
    }
    std::string pattern(text);
    std::replace(pattern.begin(), pattern.end(), '*', '%');
    return pattern;
}

// One condition on a column: "[not.]op.operand".
Filter parse_condition(const Column& column, std::string_view text) {
    Filter filter{&column, FilterOp::Eq, nullptr, {}, false, {}};
    if (text.substr(0, 4) == "not.") {
        filter.negated = true;
        text.remove_prefix(4);
    }
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        throw ApiError(
            400, "PGRST100",
            "failed to parse filter on " + std::string(column.name) + ": expected operator.value");
    }
    const std::string_view op = text.substr(0, dot);
    const std::string_view operand = text.substr(dot + 1);
    static constexpr std::pair<std::string_view, FilterOp> kCompare[] = {
        {"eq", FilterOp::Eq},   {"neq", FilterOp::Neq}, {"gt", FilterOp::Gt},
        {"gte", FilterOp::Gte}, {"lt", FilterOp::Lt},   {"lte", FilterOp::Lte},
    };
    for (const auto& [name, kind] : kCompare) {
        if (op == name) {
            filter.op = kind;
            filter.value = filter_value(column, operand);
            return filter;
        }
    }
    if (op == "like" || op == "ilike") {
        if (column.type != ColumnType::Text) {
            throw ApiError(
                400, "42883",
                "operator does not exist: " + std::string(type_name(column.type)) + " ~~ unknown");
        }
        filter.op = op == "like" ? FilterOp::Like : FilterOp::ILike;
        filter.value = like_pattern(operand);
    } else if (op == "in") {
        filter.op = FilterOp::In;
        for (const auto& item : in_items(column, operand)) {
            filter.list.push_back(filter_value(column, item));
        }
    } else if (op == "is") {
        filter.op = FilterOp::Is;
        if (operand == "null") {
            filter.value = nullptr;
        } else if (column.type == ColumnType::Boolean &&
                   (operand == "true" || operand == "false")) {
            filter.value = std::int64_t{operand == "true" ? 1 : 0};
        } else {
            throw ApiError(400, "PGRST100",
                           "failed to parse filter on " + std::string(column.name) +
                               ": is takes null, true or false");
        }
    } else {
        throw ApiError(
            400, "PGRST100",
            "unsupported operator \"" + std::string(op) + "\" on " + std::string(column.name), "",
            "Operators: eq, neq, gt, gte, lt, lte, like, ilike, in, is, not.<op>");
    }
    return filter;
}

// Splits "a,b(c,d),e" at the commas outside parentheses and double quotes.
std::vector<std::string_view> split_top_level(std::string_view text) {
    std::vector<std::string_view> items;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            items.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    items.push_back(text.substr(start));
    return items;
}

[[noreturn]] void bad_logic(std::string_view text) {
    throw ApiError(400, "PGRST100", "failed to parse logic tree (" + std::string(text) + ")", "",
                   "Use or=(column.op.value,...) or and=(...), nesting or(...) and and(...)");
}

}  // namespace

Filter parse_group(const Table& table, std::string_view key, std::string_view list,
                   std::size_t depth) {
    if (depth > 8) bad_logic(list);
    Filter group{nullptr, FilterOp::And, nullptr, {}, false, {}};
    if (key.substr(0, 4) == "not.") {
        group.negated = true;
        key.remove_prefix(4);
    }
    group.op = key == "or" ? FilterOp::Or : FilterOp::And;
    if (list.size() < 2 || list.front() != '(' || list.back() != ')') bad_logic(list);
    for (std::string_view item : split_top_level(list.substr(1, list.size() - 2))) {
        item = trim(item);
        const std::size_t open = item.find('(');
        const std::string_view head = item.substr(0, open);
        if (open != std::string_view::npos &&
            (head == "or" || head == "and" || head == "not.or" || head == "not.and")) {
            group.terms.push_back(parse_group(table, head, item.substr(open), depth + 1));
            continue;
        }
        const std::size_t dot = item.find('.');
        if (dot == std::string_view::npos) bad_logic(item);
        const Column* column = table.find(item.substr(0, dot));
        if (column == nullptr) unknown_column(table, item.substr(0, dot));
        std::string_view condition = item.substr(dot + 1);
        // A value may be double-quoted inside a list ("a,b" keeps its comma).
        std::string unquoted;
        const std::size_t value_dot = condition.find('.', condition.substr(0, 4) == "not." ? 4 : 0);
        if (value_dot != std::string_view::npos && condition.size() > value_dot + 2 &&
            condition[value_dot + 1] == '"' && condition.back() == '"') {
            unquoted =
                std::string(condition.substr(0, value_dot + 1)) +
                std::string(condition.substr(value_dot + 2, condition.size() - value_dot - 3));
            condition = unquoted;
        }
        group.terms.push_back(parse_condition(*column, condition));
    }
    return group;
}

ReadQuery parse_read_query(const Table& table, const QueryParams& params) {
    ReadQuery query;
    bool have_select = false;
    for (const auto& [key, value] : params) {
        if (key == "select") {
            if (have_select) throw ApiError(400, "PGRST100", "select given more than once");
            have_select = true;
            query.items = parse_select_items(table, value);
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
        if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
            query.filters.push_back(parse_group(table, key, value));
            continue;
        }
        const Column* column = table.find(key);
        if (column == nullptr) unknown_column(table, key);
        Filter filter = parse_condition(*column, value);
        query.filters.push_back(std::move(filter));
    }
    if (!have_select) {
        query.items = parse_select_items(table, "*");
        query.columns = parse_select(table, "*");
    }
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
    // Both bounds may be as large as the type allows: saturate, never wrap. An offset past
    // every row simply selects none.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    query.offset = range.first > kMax - query.offset ? kMax : query.offset + range.first;
    if (range.last) {
        const std::int64_t span = *range.last - range.first;  // last >= first >= 0
        const std::int64_t count = span == kMax ? kMax : span + 1;
        query.limit = query.limit ? std::min(*query.limit, count) : count;
    }
}

namespace {

// SQLite's LIKE ignores case; its GLOB is the case-sensitive match. A LIKE pattern ("%" any
// run, "_" one character, a backslash makes the next character literal) as a GLOB pattern.
std::string glob_from_like(std::string_view like) {
    std::string glob;
    for (std::size_t i = 0; i < like.size(); ++i) {
        char c = like[i];
        if (c == '%') {
            glob += '*';
            continue;
        }
        if (c == '_') {
            glob += '?';
            continue;
        }
        if (c == '\\' && i + 1 < like.size()) c = like[++i];
        if (c == '*' || c == '?' || c == '[') {
            glob += '[';
            glob += c;
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

std::string ascii_lower(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void condition_sql(const Filter& f, std::string& sql, std::vector<SqlValue>& bindings,
                   SqlDialect dialect) {
    const bool pg = dialect == SqlDialect::Postgres;
    if (f.negated) sql += "NOT ";
    sql += "(";
    if (f.op == FilterOp::Or || f.op == FilterOp::And) {
        // An empty group holds for AND and never for OR, as in logic.
        if (f.terms.empty()) {
            const bool holds = f.op == FilterOp::And;
            sql += pg ? (holds ? "TRUE" : "FALSE") : (holds ? "1" : "0");
        }
        for (std::size_t i = 0; i < f.terms.size(); ++i) {
            if (i != 0) sql += f.op == FilterOp::Or ? " OR " : " AND ";
            condition_sql(f.terms[i], sql, bindings, dialect);
        }
        sql += ")";
        return;
    }
    const std::string column = "\"" + std::string(f.column->name) + "\"";
    switch (f.op) {
        case FilterOp::Eq:
            sql += column + " = ?";
            break;
        case FilterOp::Neq:
            sql += column + " <> ?";
            break;
        case FilterOp::Is:
            sql += column + " IS ?";
            break;
        case FilterOp::Gt:
            sql += column + " > ?";
            break;
        case FilterOp::Gte:
            sql += column + " >= ?";
            break;
        case FilterOp::Lt:
            sql += column + " < ?";
            break;
        case FilterOp::Lte:
            sql += column + " <= ?";
            break;
        case FilterOp::Like:
            if (pg) {  // PostgreSQL's LIKE is the case-sensitive match, backslash escapes
                sql += column + " LIKE ?)";
                bindings.push_back(f.value);
                return;
            }
            sql += column + " GLOB ?)";
            bindings.emplace_back(std::in_place_type<std::string>,
                                  glob_from_like(std::get<std::string>(f.value)));
            return;
        case FilterOp::ILike:
            if (pg) {  // text columns sort as "C": lower() folds ASCII only, as below
                sql += "lower(" + column + ") LIKE ?)";
                bindings.emplace_back(std::in_place_type<std::string>,
                                      ascii_lower(std::get<std::string>(f.value)));
                return;
            }
            sql += "lower(" + column + ") GLOB ?)";
            bindings.emplace_back(std::in_place_type<std::string>,
                                  glob_from_like(ascii_lower(std::get<std::string>(f.value))));
            return;
        case FilterOp::In: {
            // An empty list holds for no row (PostgreSQL has no empty IN list).
            if (f.list.empty()) {
                sql += pg ? "FALSE)" : "0)";
                return;
            }
            sql += column + " IN (";
            for (std::size_t k = 0; k < f.list.size(); ++k) {
                sql += k == 0 ? "?" : ", ?";
                bindings.push_back(f.list[k]);
            }
            sql += "))";
            return;
        }
        case FilterOp::Or:
        case FilterOp::And:
            break;
    }
    sql += ")";
    bindings.push_back(f.value);
}

}  // namespace

std::string where_clause(const std::vector<Filter>& filters, std::vector<SqlValue>& bindings,
                         SqlDialect dialect) {
    std::string sql;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        sql += i == 0 ? " WHERE " : " AND ";
        condition_sql(filters[i], sql, bindings, dialect);
    }
    return sql;
}

}  // namespace corvane::server
