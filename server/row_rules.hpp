#pragma once
// What a writer may put in a row: column rights, defaults and insert values.

#include <optional>
#include <string>
#include <vector>

#include "server/json.hpp"
#include "server/release_page.hpp"
#include "server/schema.hpp"
#include "server/sql_value.hpp"

namespace corvane::server {

// Who is writing a row: a REST client may only set the columns marked client-writable;
// the admin CLI may set any column.
enum class Writer { Client, Admin };

// One row ready for an INSERT: the columns it sets (table order) and their values.
struct InsertValues {
    std::vector<const Column*> columns;
    std::vector<SqlValue> values;
};

// The rows of an insert body: one object or an array of them (at most 1000).
std::vector<const Json*> insert_rows(const Json& rows);

// Checks one row against the table and the writer's rights and fills the columns it leaves
// out (uuid, time `now`, constant). Automatic ids are left to the database. Throws ApiError.
InsertValues insert_values(const Table& table, const Json& row, Writer writer,
                           const std::string& now);

// A JSON column's stored text as a value; text that is not (bounded) JSON stays a string.
Json stored_json(const std::string& text);

// The rows of the maintenance catalogue a new database starts with.
std::vector<Json> seed_script_rows();

// What an older database's catalogue needs: the seeded Windows scripts get their system
// (where still unset: a technician's own choice stays), and the Linux equivalents are added
// where no script of that slug and system exists.
struct CatalogueUpgradeStep {
    std::string slug;
    std::string os;
    std::string language;
    std::optional<Json> insert_row;  // set: add this row; unset: mark the existing one
};
std::vector<CatalogueUpgradeStep> catalogue_upgrade_steps();

// The release with the highest version; unparsable versions are skipped.
std::optional<Release> newest_release(std::vector<Release> releases);

// Error texts shared by the stores.
[[noreturn]] void throw_unique_violation(const Table& table);
[[noreturn]] void throw_check_violation(const Table& table);
[[noreturn]] void throw_not_null_violation(const Table& table);
[[noreturn]] void throw_foreign_key_violation(const Table& table);
std::string newer_schema_message(long long version);
inline constexpr const char* kForeignTablesMessage = "the database holds tables of another program";

}  // namespace corvane::server
