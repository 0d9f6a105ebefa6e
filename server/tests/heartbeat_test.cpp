#include "server/heartbeat.hpp"

#include <gtest/gtest.h>

namespace corvane::server {
namespace {

Json agent_payload() {
    return Json::parse(R"J({"device_token":"corv_0f6c1d2e-8f3a-4b7c-9d1e-2a3b4c5d6e7f",
        "hostname":"PC-SALON","os_type":"windows","os_version":"10 (19045)","status":"warning",
        "metrics":{"cpu_usage":33.29999923706055,"ram_usage":null,"disk_usage":0},
        "specs":{"cpu":"Auto-detected","ram_total":"15 GB","disk_total":"477 GB"},
        "security":{"antivirus":true,"realtime":false,"firewall":true,
                    "issues":["Protection temps réel désactivée"]},
        "agent_version":"2.0.0"})J");
}

TEST(Heartbeat, AgentPayloadIsKeptWholeInItsKeyOrder) {
    const auto result = validate_heartbeat(agent_payload());
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& record = result.value();
    EXPECT_EQ(record.device_token, "corv_0f6c1d2e-8f3a-4b7c-9d1e-2a3b4c5d6e7f");
    EXPECT_EQ(record.status, "warning");
    EXPECT_EQ(record.os_version, "10 (19045)");
    EXPECT_EQ(record.payload, agent_payload().dump());
    EXPECT_EQ(record.payload.rfind(R"({"device_token":)", 0), 0u);
}

TEST(Heartbeat, RefusesMissingTokenAndWrongTypes) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"no token", [](Json& j) { j.erase("device_token"); }, "device_token is required"},
        {"null token", [](Json& j) { j["device_token"] = nullptr; }, "device_token is required"},
        {"empty token", [](Json& j) { j["device_token"] = ""; }, "device_token is required"},
        {"numeric token", [](Json& j) { j["device_token"] = 42; }, "device_token must be a string"},
        {"token with quote", [](Json& j) { j["device_token"] = "corv_x' OR 1=1"; },
         "device_token holds invalid characters"},
        {"long token", [](Json& j) { j["device_token"] = std::string(129, 'a'); },
         "device_token is too long"},
        {"unknown status", [](Json& j) { j["status"] = "dead"; },
         "status must be one of online, warning, critical"},
        {"hostname number", [](Json& j) { j["hostname"] = 7; }, "hostname must be a string"},
        {"cpu as text", [](Json& j) { j["metrics"]["cpu_usage"] = "12"; },
         "metrics.cpu_usage must be a number or null"},
        {"metrics array", [](Json& j) { j["metrics"] = Json::array(); },
         "metrics must be an object"},
        {"antivirus as text", [](Json& j) { j["security"]["antivirus"] = "yes"; },
         "security.antivirus must be a boolean"},
        {"issue number", [](Json& j) { j["security"]["issues"].push_back(3); },
         "security.issues must hold strings"},
    };
    for (const auto& c : cases) {
        Json payload = agent_payload();
        c.change(payload);
        const auto result = validate_heartbeat(payload);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_FALSE(validate_heartbeat(Json::array()).ok());
}

TEST(Heartbeat, MinimalPayloadNeedsOnlyTheToken) {
    const auto result = validate_heartbeat(Json{{"device_token", "corv_min"}, {"extra", 1}});
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value().hostname.has_value());
}

}  // namespace
}  // namespace corvane::server
