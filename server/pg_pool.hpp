#pragma once
// A pool of PostgreSQL connections shared by the request threads, with back-off.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "server/pg_connection.hpp"

namespace corvane::server {

// The "database unavailable" answer (HTTP 503) given while no connection can be had.
[[noreturn]] void throw_database_unavailable(const std::string& why);

// A few persistent connections shared by the request threads. A connection that fails is
// dropped; new ones are opened on demand, at most one attempt per back-off period (doubling up
// to max_backoff) while the database stays away, and callers get a 503 meanwhile.
class PgPool {
  public:
    PgPool(std::string conninfo, std::size_t size, std::chrono::milliseconds max_backoff);

    // Runs fn(PgConnection&) on a connection of the pool. A lost connection becomes ApiError
    // 503; other PgErrors pass through.
    template <class Fn>
    auto with(Fn&& fn) {
        auto conn = acquire();
        try {
            if constexpr (std::is_void_v<decltype(fn(*conn))>) {
                fn(*conn);
                release(std::move(conn));
            } else {
                auto result = fn(*conn);
                release(std::move(conn));
                return result;
            }
        } catch (const PgError& error) {
            const bool lost = error.connection_lost() || !conn->ok();
            release(lost ? nullptr : std::move(conn));
            if (lost) throw_database_unavailable(error.what());
            throw;
        } catch (...) {
            release(conn->ok() ? std::move(conn) : nullptr);
            throw;
        }
    }

    // fn inside BEGIN ... COMMIT on one connection; rolled back when fn throws. A commit
    // whose outcome is unknown (connection lost) is reported as a failure.
    template <class Fn>
    auto transaction(Fn&& fn) {
        return with([&](PgConnection& conn) {
            conn.exec("BEGIN");
            try {
                if constexpr (std::is_void_v<decltype(fn(conn))>) {
                    fn(conn);
                    conn.exec("COMMIT");
                } else {
                    auto result = fn(conn);
                    conn.exec("COMMIT");
                    return result;
                }
            } catch (...) {
                if (conn.ok()) {
                    try {
                        conn.exec("ROLLBACK");
                    } catch (const PgError&) {
                    }
                }
                throw;
            }
        });
    }

    const std::string& conninfo() const { return conninfo_; }

  private:
    std::unique_ptr<PgConnection> acquire();
    void release(std::unique_ptr<PgConnection> conn);

    const std::string conninfo_;
    const std::size_t size_;
    const std::chrono::milliseconds max_backoff_;

    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<PgConnection>> idle_;
    std::size_t open_ = 0;  // idle + leased
    std::chrono::milliseconds backoff_{0};
    std::chrono::steady_clock::time_point next_attempt_{};
    std::string last_error_;
};

}  // namespace corvane::server
