#include "server/pending_commands.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "server/pg_connection.hpp"

namespace corvane::server {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{50};

// Waits for input on fd or the wake descriptor; false once woken (stopping).
bool wait_readable(int fd, int wake_fd, int timeout_ms) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int count = fd >= 0 ? 2 : 1;
    while (::poll(fds, count, timeout_ms) < 0) {
        if (errno != EINTR) return true;
    }
    return (fds[0].revents & POLLIN) == 0;
}

}  // namespace

PendingCommands::PendingCommands(std::string conninfo, std::chrono::milliseconds max_backoff)
    : conninfo_(std::move(conninfo)), max_backoff_(max_backoff) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::runtime_error("cannot create an eventfd");
    thread_ = std::thread([this] { run(); });
}

PendingCommands::~PendingCommands() {
    wake();
    thread_.join();
    ::close(wake_fd_);
}

void PendingCommands::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

std::optional<bool> PendingCommands::has_pending(const std::string& device_id) const {
    std::lock_guard lock(mutex_);
    if (!synced_) return std::nullopt;
    return devices_.count(device_id) != 0;
}

void PendingCommands::run() {
    auto backoff = kFirstBackoff;
    while (true) {
        try {
            listen_once();
            return;  // woken: stopping
        } catch (const PgError&) {
        }
        {
            std::lock_guard lock(mutex_);
            synced_ = false;
            devices_.clear();
        }
        if (!wait_readable(-1, wake_fd_, static_cast<int>(backoff.count()))) return;
        backoff = std::min(backoff * 2, max_backoff_);
    }
}

// Opens the listening connection, loads the set and follows the notifications until the
// connection fails (PgError) or the object stops (return).
void PendingCommands::listen_once() {
    PgConnection conn(conninfo_);
    conn.exec(std::string("LISTEN ") + kChannel);
    const auto load_all = [&] {
        // Listening started first: a change committed from now on is also notified.
        auto rows =
            conn.exec("SELECT DISTINCT device_id FROM agent_commands WHERE status = 'pending'");
        std::set<std::string> devices;
        for (int i = 0; i < rows.rows(); ++i) devices.insert(rows.text(i, 0));
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
        synced_ = true;
    };
    load_all();
    while (true) {
        if (!wait_readable(conn.socket(), wake_fd_, -1)) return;
        if (PQconsumeInput(conn.raw()) == 0) {
            throw PgError(PQerrorMessage(conn.raw()), "08006", true);
        }
        std::vector<std::string> changed;
        bool reload = false;
        while (PGnotify* note = PQnotifies(conn.raw())) {
            std::string device = note->extra;
            PQfreemem(note);
            if (device.empty()) {
                reload = true;  // a device id too long for a notification
            } else {
                changed.push_back(std::move(device));
            }
        }
        if (reload) {
            load_all();
            continue;
        }
        for (const auto& device : changed) {
            auto rows = conn.exec(
                "SELECT EXISTS (SELECT 1 FROM agent_commands WHERE device_id = $1 AND "
                "status = 'pending')",
                {device});
            const bool pending = rows.text(0, 0) == "t";
            std::lock_guard lock(mutex_);
            if (pending) {
                devices_.insert(device);
            } else {
                devices_.erase(device);
            }
        }
        if (!conn.ok()) throw PgError("connection lost", "08006", true);
    }
}

}  // namespace corvane::server
