#include "link/heartbeat_payload.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "link/backend_client.hpp"

namespace corvane::backend {
namespace {

using diagnostics::DiskInfo;
using diagnostics::HealthScore;
using diagnostics::SecurityStatus;
using diagnostics::SystemMetrics;

SystemMetrics sample_metrics() {
    SystemMetrics m;
    m.cpu_usage = 33.3f;
    m.memory_total = 17079205888ULL;
    m.memory_used = 8000000000ULL;
    m.memory_percent = 46.8f;
    m.disks.push_back(DiskInfo{"System", "/", 476.94, 300.0, 176.94, 62.9f});
    m.disks.push_back(DiskInfo{"Data", "/data", 100.0, 1.0, 99.0, 1.0f});
    m.hostname = "poste-01";
    m.os_version = "12 (6.1)";
    return m;
}

SecurityStatus firewall_off() {
    SecurityStatus s;
    s.firewall_enabled = false;
    s.definitions_age_days = 2;
    s.issues = {"Pare-feu désactivé"};
    return s;
}

TEST(HeartbeatPayload, KeysInOrderFloatsWidenedTextsFormatted) {
    HealthScore health{85, "warning", {"x"}};
    auto payload = heartbeat_payload("corv_abc", sample_metrics(), health, firewall_off(), "2.0.0");
    // The system this agent was built for.
#ifdef _WIN32
    EXPECT_STREQ(os_type(), "windows");
#else
    EXPECT_STREQ(os_type(), "linux");
#endif
    EXPECT_EQ(compact_json(payload),
              R"({"device_token":"corv_abc","hostname":"poste-01","os_type":")" +
                  std::string(os_type()) +
                  R"(",)"
                  R"j("os_version":"12 (6.1)","status":"warning",)j"
                  R"("metrics":{"cpu_usage":33.29999923706055,"ram_usage":46.79999923706055,)"
                  R"("disk_usage":62.900001525878906},)"
                  R"("specs":{"cpu":"Auto-detected","ram_total":"15 GB","disk_total":"477 GB"},)"
                  R"("security":{"antivirus":true,"realtime":true,"firewall":false,)"
                  R"("issues":["Pare-feu désactivé"]},"agent_version":"2.0.0"})");
}

TEST(HeartbeatPayload, NonFiniteAndMissingFigures) {
    SystemMetrics m;
    m.cpu_usage = std::numeric_limits<float>::quiet_NaN();
    m.memory_percent = std::numeric_limits<float>::infinity();
    m.memory_total = 1073741823ULL;  // just under 1 GiB
    auto payload =
        heartbeat_payload("t", m, HealthScore{100, "online", {}}, SecurityStatus{}, "2.0.0");
    EXPECT_EQ(compact_json(payload["metrics"]),
              R"({"cpu_usage":null,"ram_usage":null,"disk_usage":0.0})");
    EXPECT_EQ(compact_json(payload["specs"]),
              R"({"cpu":"Auto-detected","ram_total":"0 GB","disk_total":"0 GB"})");
    EXPECT_EQ(compact_json(payload["security"]),
              R"({"antivirus":true,"realtime":true,"firewall":true,"issues":[]})");
}

TEST(HeartbeatPayload, RamTotalDropsTheFraction) {
    EXPECT_EQ(ram_total_text(17079205888ULL), "15 GB");
    EXPECT_EQ(ram_total_text(1073741823ULL), "0 GB");
    EXPECT_EQ(ram_total_text(1073741824ULL), "1 GB");
    EXPECT_EQ(ram_total_text(0), "0 GB");
}

TEST(HeartbeatPayload, DiskTotalRoundsTiesToEven) {
    const std::pair<double, const char*> cases[] = {
        {476.94, "477 GB"}, {0.5, "0 GB"},  {1.5, "2 GB"},
        {2.5, "2 GB"},      {3.5, "4 GB"},  {0.49, "0 GB"},
        {931.5, "932 GB"},  {-0.4, "0 GB"}, {std::numeric_limits<double>::quiet_NaN(), "0 GB"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(disk_total_text(value), text) << value;
}

TEST(HeartbeatPayload, DiskTotalIgnoresAndKeepsTheCallersRoundingMode) {
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(disk_total_text(2.2), "2 GB");
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(FE_TONEAREST);
}

struct AlertCase {
    const char* status;
    bool antivirus, realtime, firewall;
    std::vector<std::string> issues;
    bool row;
    const char* severity;
    bool alert;
};

TEST(HeartbeatPayload, RowSeverityAndAlertFollowHealthAndProtections) {
    const AlertCase cases[] = {
        {"warning", true, true, false, {"Pare-feu désactivé"}, true, "warning", false},
        {"online", true, true, true, {"Définitions anciennes"}, true, "warning", false},
        {"online", false, true, true, {"Antivirus désactivé"}, true, "critical", true},
        {"online", true, false, true, {"Protection désactivée"}, true, "critical", true},
        {"critical", true, true, true, {}, false, "", true},
        {"online", true, false, true, {}, false, "", true},
        {"online", true, true, false, {}, false, "", false},
    };
    for (const auto& c : cases) {
        SecurityStatus s;
        s.antivirus_enabled = c.antivirus;
        s.realtime_protection = c.realtime;
        s.firewall_enabled = c.firewall;
        s.issues = c.issues;
        HealthScore h{50, c.status, {}};
        SCOPED_TRACE(std::string(c.status) + " av=" + std::to_string(c.antivirus) +
                     " rt=" + std::to_string(c.realtime));
        EXPECT_EQ(needs_security_log(s), c.row);
        EXPECT_EQ(needs_health_alert(h, s), c.alert);
        if (c.row) {
            EXPECT_EQ(security_log_entry("t", s)["severity"], c.severity);
        }
    }
}

TEST(HeartbeatPayload, SecurityLogEntryJoinsIssuesAndCarriesDetails) {
    SecurityStatus s;
    s.antivirus_enabled = false;
    s.definitions_age_days = 12;
    s.issues = {"Antivirus désactivé", "Définitions obsolètes"};
    EXPECT_EQ(compact_json(security_log_entry("corv_1", s)),
              R"({"device_token":"corv_1","severity":"critical","category":"security",)"
              R"("message":"Antivirus désactivé, Définitions obsolètes",)"
              R"("details":{"antivirus":false,"realtime":true,"firewall":true,"def_age":12}})");
    s.issues = {"Seul"};
    EXPECT_EQ(security_log_entry("corv_1", s)["message"], "Seul");
}

TEST(HeartbeatPayload, AlertPayloadHoldsHealthThenSecurity) {
    HealthScore h{30, "critical", {"CPU"}};
    SecurityStatus s;
    auto payload = health_alert_payload(h, s);
    ASSERT_EQ(payload.size(), 2u);
    EXPECT_EQ(payload.begin().key(), "health");
    EXPECT_EQ(payload["health"], diagnostics::to_json(h));
    EXPECT_EQ(payload["security"], diagnostics::to_json(s));
}

}  // namespace
}  // namespace corvane::backend
