#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/clock.hpp"
#include "server/pg_connection.hpp"

namespace corvane::server::testing {

// The stores a store-level suite runs against.
inline const auto kStoreKinds = ::testing::Values(std::string("sqlite"), std::string("postgresql"));

inline std::string store_kind_name(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

// The PostgreSQL server of the test run (./dev test starts a throw-away cluster and sets it).
inline std::string postgres_server_url() {
    const char* url = std::getenv("TESSALY_TEST_DATABASE_URL");
    return url == nullptr ? std::string() : std::string(url);
}

// A fresh empty database of one kind: SQLite in memory, or a schema of its own on the test
// PostgreSQL server (dropped with everything in it at the end). url() is what --db takes.
class TestDatabase {
  public:
    explicit TestDatabase(const std::string& kind) : kind_(kind) {
        if (kind_ != "postgresql") {
            url_ = ":memory:";
            return;
        }
        server_ = postgres_server_url();
        if (server_.empty()) return;
        schema_ = "test_" + random_hex(8);
        PgConnection(server_).exec("CREATE SCHEMA " + schema_);
        url_ = server_ + (server_.find('?') == std::string::npos ? "?" : "&") +
               "options=-csearch_path%3D" + schema_;
    }
    ~TestDatabase() {
        if (schema_.empty()) return;
        try {
            PgConnection(server_).exec("DROP SCHEMA " + schema_ + " CASCADE");
        } catch (const std::exception&) {
        }
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // False for PostgreSQL when the run has no server: the test skips then.
    bool available() const { return !url_.empty(); }
    // ":memory:" while unavailable, so that fixtures can still be built before they skip.
    std::string url() const { return url_.empty() ? ":memory:" : url_; }
    const std::string& schema() const { return schema_; }
    const std::string& server() const { return server_; }

  private:
    std::string kind_;
    std::string server_;
    std::string schema_;
    std::string url_;
};

#define SKIP_WITHOUT(database)                                                  \
    if (!(database).available()) {                                              \
        GTEST_SKIP() << "no PostgreSQL server (set TESSALY_TEST_DATABASE_URL)"; \
    }

}  // namespace corvane::server::testing
