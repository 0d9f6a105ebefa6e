// The quick status with a WMI that never answers: the reading is given up at its deadline
// ("unknown" for that call), a second call does not start a second hung query, and once WMI
// answers again the next call has the real state. Runs on every system (Wine included).
#include "diagnostics/deadline_reading.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "diagnostics/security_status.hpp"

namespace corvane::diagnostics {
namespace {

// WMI that holds every query until released, then answers Defender fully on.
struct HungWmi : scan::WmiQuery {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable std::atomic<int> queries{0};
    bool released = false;

    std::optional<std::vector<scan::WmiRow>> query(const std::string&,
                                                   const std::string& wql) const override {
        ++queries;
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return released; });
        if (wql.find("MSFT_MpComputerStatus") == std::string::npos)
            return std::vector<scan::WmiRow>{};
        return std::vector<scan::WmiRow>{{{"AntivirusEnabled", true},
                                          {"RealTimeProtectionEnabled", true},
                                          {"AntivirusSignatureAge", int64_t{1}},
                                          {"AMRunningMode", std::string("Normal")}}};
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

struct FirewallOn : scan::FirewallReader {
    std::optional<scan::FirewallProfiles> profiles() const override {
        return scan::FirewallProfiles{true, true, true};
    }
};

TEST(DeadlineReading, AHungWmiGivesUnknownAtTheDeadlineAndIsNotAskedTwice) {
    HungWmi wmi;
    FirewallOn firewall;
    std::atomic<int> powershell{0};
    const auto read = [&] {
        return check_security_status(wmi, firewall, [&](const std::string&) {
            ++powershell;
            return std::optional<std::string>();
        });
    };
    DeadlineReading<SecurityStatus> reading(std::chrono::milliseconds(200));

    EXPECT_FALSE(reading.read(read)) << "no answer past the deadline";
    EXPECT_FALSE(reading.read(read)) << "still out";
    EXPECT_EQ(wmi.queries, 1) << "the hung query is waited for, not started again";

    const SecurityStatus unknown = protection_unknown_status();
    EXPECT_EQ(unknown.issues, std::vector<std::string>{kProtectionUnknown});

    // WMI answers again: the reading under way ends, and the caller has the real state.
    wmi.release();
    const auto answered = reading.read(read, std::chrono::minutes(5));
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->antivirus_enabled);
    EXPECT_TRUE(answered->realtime_protection);
    EXPECT_TRUE(answered->firewall_enabled);
    EXPECT_EQ(powershell, 0);
    // The next call reads afresh.
    const int before = wmi.queries;
    ASSERT_TRUE(reading.read(read, std::chrono::minutes(5)));
    EXPECT_GT(wmi.queries, before);
}

}  // namespace
}  // namespace corvane::diagnostics
