#pragma once
// The backend's tables and columns, as data the REST layer and both stores read.

#include <string_view>
#include <vector>

namespace corvane::server {

enum class ColumnType { Text, Integer, Real, Boolean, Json };

// How a column gets its value when an inserted row leaves it out.
enum class Fill {
    None,      // NULL if nullable, otherwise the insert is refused
    Constant,  // the column's default_json value
    Uuid,      // a fresh random version-4 UUID
    Now,       // the current UTC time, ISO 8601
    AutoId,    // SQLite's integer row id
};

struct Column {
    std::string_view name;
    ColumnType type;
    bool nullable;
    Fill fill;
    std::string_view default_json;  // JSON text of the constant default (Fill::Constant)
    bool client_writable;           // may a REST insert set it
};

struct Table {
    std::string_view name;
    std::vector<Column> columns;
    bool anon_read;
    bool anon_insert;
    // An anonymous read of this table must carry an eq filter on this column (empty: none).
    std::string_view anon_required_filter;

    const Column* find(std::string_view column) const;
};

// The tables exposed through the REST interface and the admin CLI. Only the names listed
// here ever reach an SQL statement.
const std::vector<Table>& tables();
const Table* find_table(std::string_view name);
const Table& table(std::string_view name);  // for names known to exist; throws otherwise

std::string_view type_name(ColumnType type);

}  // namespace corvane::server
