#include "server/row_rules.hpp"

#include "platform/json_bounded.hpp"
#include "server/api_error.hpp"
#include "server/catalogue.hpp"
#include "server/clock.hpp"
#include "server/text_values.hpp"
#include "server/version.hpp"

namespace corvane::server {
namespace {

constexpr std::size_t kMaxRowsPerInsert = 1000;
constexpr std::size_t kMaxClientText = 10000;

[[noreturn]] void wrong_type(const Table& table, const Column& column) {
    throw ApiError(400, "22P02",
                   "invalid input for column \"" + std::string(column.name) + "\" of relation \"" +
                       std::string(table.name) + "\": expected " +
                       std::string(type_name(column.type)));
}

[[noreturn]] void not_null(const Table& table, const Column& column) {
    throw ApiError(400, "23502",
                   "null value in column \"" + std::string(column.name) + "\" of relation \"" +
                       std::string(table.name) + "\" violates not-null constraint");
}

[[noreturn]] void nul_character(const Column& column) {
    throw ApiError(400, "22P05",
                   "unsupported Unicode escape sequence: \\u0000 cannot be converted to text "
                   "(column \"" +
                       std::string(column.name) + "\")");
}

SqlValue to_sql(const Table& table, const Column& column, const Json& value, Writer writer) {
    if (value.is_null()) {
        if (!column.nullable) not_null(table, column);
        return nullptr;
    }
    switch (column.type) {
        case ColumnType::Text: {
            if (!value.is_string()) wrong_type(table, column);
            auto text = value.get<std::string>();
            if (holds_nul(text)) nul_character(column);
            if (writer == Writer::Client && text.size() > kMaxClientText) {
                throw ApiError(400, "22001",
                               "value too long for column \"" + std::string(column.name) + "\"");
            }
            return text;
        }
        case ColumnType::Integer:
            if (!value.is_number_integer()) wrong_type(table, column);
            return value.get<std::int64_t>();
        case ColumnType::Real:
            if (!value.is_number()) wrong_type(table, column);
            return value.get<double>();
        case ColumnType::Boolean:
            if (!value.is_boolean()) wrong_type(table, column);
            return std::int64_t{value.get<bool>() ? 1 : 0};
        case ColumnType::Json: {
            if (json_holds_nul(value)) nul_character(column);
            auto text = value.dump();
            if (writer == Writer::Client && text.size() > 8 * kMaxClientText) {
                throw ApiError(400, "22001",
                               "value too long for column \"" + std::string(column.name) + "\"");
            }
            return text;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<const Json*> insert_rows(const Json& rows) {
    std::vector<const Json*> list;
    if (rows.is_array()) {
        if (rows.size() > kMaxRowsPerInsert) {
            throw ApiError(400, "PGRST102", "too many rows in one insert");
        }
        for (const auto& row : rows) list.push_back(&row);
    } else {
        list.push_back(&rows);
    }
    return list;
}

InsertValues insert_values(const Table& table, const Json& row, Writer writer,
                           const std::string& now) {
    if (!row.is_object()) throw ApiError(400, "PGRST102", "each row must be a JSON object");
    for (const auto& [key, value] : row.items()) {
        const Column* column = table.find(key);
        if (column == nullptr) {
            throw ApiError(400, "PGRST204",
                           "Could not find the '" + key + "' column of '" +
                               std::string(table.name) + "' in the schema cache");
        }
        if (writer == Writer::Client && !column->client_writable) {
            throw ApiError(403, "42501",
                           "permission denied to set column \"" + key + "\" of table \"" +
                               std::string(table.name) + "\"");
        }
    }

    InsertValues out;
    for (const Column& column : table.columns) {
        const auto given = row.find(std::string(column.name));
        SqlValue value = nullptr;
        if (given != row.end()) {
            value = to_sql(table, column, *given, writer);
        } else {
            switch (column.fill) {
                case Fill::AutoId:
                    continue;
                case Fill::Uuid:
                    value = random_uuid();
                    break;
                case Fill::Now:
                    value = now;
                    break;
                case Fill::Constant:
                    value = to_sql(table, column, Json::parse(column.default_json), Writer::Admin);
                    break;
                case Fill::None:
                    if (!column.nullable) not_null(table, column);
                    break;
            }
        }
        out.columns.push_back(&column);
        out.values.push_back(std::move(value));
    }
    return out;
}

Json stored_json(const std::string& text) {
    // Bounded: the database may hold rows written before inputs were depth-checked.
    auto parsed = platform::parse_json_bounded<Json>(text);
    if (parsed.ok()) return std::move(parsed.value);
    return text;
}

std::vector<Json> seed_script_rows() {
    std::vector<Json> rows;
    std::vector<CatalogueScript> all = seed_catalogue();
    const auto& linux_scripts = seed_catalogue_linux();
    all.insert(all.end(), linux_scripts.begin(), linux_scripts.end());
    for (const auto& script : all) {
        Json row;
        row["slug"] = script.slug;
        row["name"] = script.name;
        row["description"] = script.description;
        row["category"] = script.category;
        row["code"] = script.code;
        row["language"] = script.language;
        if (!script.os.empty()) row["os"] = script.os;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<CatalogueUpgradeStep> catalogue_upgrade_steps() {
    std::vector<CatalogueUpgradeStep> steps;
    for (const auto& script : seed_catalogue()) {
        if (!script.os.empty()) steps.push_back({script.slug, script.os, script.language, {}});
    }
    for (const Json& row : seed_script_rows()) {
        if (row.value("os", "") == "linux") {
            steps.push_back({row["slug"], "linux", row["language"], row});
        }
    }
    return steps;
}

std::optional<Release> newest_release(std::vector<Release> releases) {
    std::optional<Release> best;
    std::optional<Version> best_version;
    for (auto& release : releases) {
        auto version = parse_version(release.version);
        if (!version) continue;
        if (!best_version || compare_versions(*version, *best_version) > 0) {
            best_version = version;
            best = std::move(release);
        }
    }
    return best;
}

void throw_unique_violation(const Table& table) {
    throw ApiError(
        409, "23505",
        "duplicate key value violates unique constraint on \"" + std::string(table.name) + "\"");
}

void throw_check_violation(const Table& table) {
    throw ApiError(
        400, "23514",
        "new row for relation \"" + std::string(table.name) + "\" violates check constraint");
}

void throw_not_null_violation(const Table& table) {
    throw ApiError(
        400, "23502",
        "null value in relation \"" + std::string(table.name) + "\" violates not-null constraint");
}

void throw_foreign_key_violation(const Table& table) {
    throw ApiError(409, "23503",
                   "insert on \"" + std::string(table.name) + "\" violates foreign key constraint");
}

std::string newer_schema_message(long long version) {
    return "database schema version " + std::to_string(version) +
           " is newer than this program understands";
}

}  // namespace corvane::server
