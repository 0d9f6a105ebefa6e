#include "diagnostics/security_status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::diagnostics {
namespace {

using Answer = std::optional<std::string>;

const std::string kAvOff = "Antivirus désactivé";
const std::string kRtpOff = "Protection temps réel désactivée";
const std::string kFwOff = "Pare-feu désactivé";
const std::string kUnknown = "État de la protection inconnu";

struct Case {
    const char* what;
    Answer defender, firewall;
    bool av, rtp, fw;
    int32_t age;
    std::vector<std::string> issues;
};

// The PowerShell path asks Defender and the Windows firewall only, so a "no" from either may be
// another product at work: it reads as unknown, never as "désactivé".
TEST(SecurityStatus, RecordFromTheTwoAnswers) {
    const Answer none;
    const Answer on = R"({"AV":true,"RTP":true})";
    const Case cases[] = {
        {"no PowerShell at all", none, none, true, true, true, 0, {kUnknown}},
        {"real-time protection off",
         R"({"AV":true,"RTP":false,"DefAge":3})",
         "True\r\n",
         true,
         false,
         true,
         3,
         {kRtpOff}},
        {"age 7 is still fresh",
         R"({"AV":true,"RTP":true,"DefAge":7})",
         "True",
         true,
         true,
         true,
         7,
         {}},
        {"age 8 is old",
         R"({"AV":true,"RTP":true,"DefAge":8})",
         "True",
         true,
         true,
         true,
         8,
         {"Définitions AV obsolètes (8 jours)"}},
        {"age wraps to its low 32 bits",
         R"({"AV":true,"RTP":true,"DefAge":4294967295})",
         "True",
         true,
         true,
         true,
         -1,
         {}},
        {"age 2^32 + 9",
         R"({"AV":true,"RTP":true,"DefAge":4294967305})",
         "True",
         true,
         true,
         true,
         9,
         {"Définitions AV obsolètes (9 jours)"}},
        {"largest signed 64-bit age",
         R"({"AV":true,"RTP":true,"DefAge":9223372036854775807})",
         "True",
         true,
         true,
         true,
         -1,
         {}},
        {"age beyond signed 64 bits",
         R"({"AV":true,"RTP":true,"DefAge":9223372036854775808})",
         "True",
         true,
         true,
         true,
         0,
         {}},
        {"negative age", R"({"AV":true,"RTP":true,"DefAge":-5})", "True", true, true, true, -5, {}},
        {"age as a float",
         R"({"AV":true,"RTP":true,"DefAge":8.0})",
         "True",
         true,
         true,
         true,
         0,
         {}},
        {"age as text", R"({"AV":true,"RTP":true,"DefAge":"8"})", "True", true, true, true, 0, {}},
        {"age without a known antivirus",
         R"({"DefAge":30})",
         "True",
         true,
         true,
         true,
         0,
         {kUnknown}},
        {"flags not booleans",
         R"({"AV":0,"RTP":"False","DefAge":1})",
         "True",
         true,
         true,
         true,
         0,
         {kUnknown}},
        {"error answer", R"({"error":true})", "True", true, true, true, 0, {kUnknown}},
        {"error beside the members",
         R"({"AV":true,"RTP":false,"DefAge":30,"error":null})",
         "True",
         true,
         true,
         true,
         0,
         {kUnknown}},
        {"not an object", R"([true,false,30])", "True", true, true, true, 0, {kUnknown}},
        {"not JSON",
         "Get-MpComputerStatus : not recognized",
         "True",
         true,
         true,
         true,
         0,
         {kUnknown}},
        {"two JSON values",
         R"({"AV":true,"RTP":false} {"AV":true,"RTP":false})",
         "True",
         true,
         true,
         true,
         0,
         {kUnknown}},
        {"byte-order mark",
         "\xEF\xBB\xBF{\"AV\":true,\"RTP\":false}",
         "True",
         true,
         true,
         true,
         0,
         {kUnknown}},
        {"surrounding whitespace",
         " \r\n{\"AV\":true,\"RTP\":false}\r\n\t",
         "True",
         true,
         false,
         true,
         0,
         {kRtpOff}},
        {"Defender and the Windows firewall off: another product may protect",
         R"({"AV":false,"RTP":false,"DefAge":30})",
         "False\r\n",
         true,
         true,
         true,
         0,
         {kUnknown}},
        {"every kind of issue, in order",
         R"({"AV":true,"RTP":false,"DefAge":30})",
         "False",
         true,
         false,
         true,
         30,
         {kRtpOff, "Définitions AV obsolètes (30 jours)", kUnknown}},
        {"firewall upper case", on, "TRUE\r\n", true, true, true, 0, {}},
        {"firewall unicode spaces", on, "\xC2\xA0true\xE3\x80\x80", true, true, true, 0, {}},
        {"firewall empty output", on, "", true, true, true, 0, {kUnknown}},
        {"firewall error text",
         on,
         "Get-NetFirewallProfile : access denied",
         true,
         true,
         true,
         0,
         {kUnknown}},
        {"firewall true twice", on, "True\r\nTrue\r\n", true, true, true, 0, {kUnknown}},
        {"firewall trueish", on, "truee", true, true, true, 0, {kUnknown}},
        {"firewall not run", on, none, true, true, true, 0, {kUnknown}},
    };
    for (const auto& c : cases) {
        const SecurityStatus s = security_status_from_answers(c.defender, c.firewall);
        EXPECT_EQ(s.antivirus_enabled, c.av) << c.what;
        EXPECT_EQ(s.realtime_protection, c.rtp) << c.what;
        EXPECT_EQ(s.firewall_enabled, c.fw) << c.what;
        EXPECT_EQ(s.last_scan_days, 0) << c.what;
        EXPECT_EQ(s.definitions_age_days, c.age) << c.what;
        EXPECT_EQ(s.issues, c.issues) << c.what;
    }
}

TEST(SecurityStatus, AsksDefenderThenTheFirewall) {
    std::vector<std::string> asked;
    const SecurityStatus s = check_security_status([&](const std::string& command) -> Answer {
        asked.push_back(command);
        if (asked.size() == 1) return R"({"AV":true,"RTP":true,"DefAge":0})";
        return "True";
    });
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("Get-MpComputerStatus -ErrorAction Stop"), std::string::npos);
    EXPECT_NE(asked[0].find("ConvertTo-Json -Compress"), std::string::npos);
    EXPECT_NE(asked[0].find(R"({"error":true})"), std::string::npos);
    EXPECT_EQ(asked[1],
              "(Get-NetFirewallProfile -Profile Domain,Public,Private | Where-Object "
              "{$_.Enabled -eq $true}).Count -gt 0");
    EXPECT_TRUE(s.issues.empty());
}

TEST(SecurityStatus, Json) {
    const SecurityStatus s =
        security_status_from_answers(R"({"AV":true,"RTP":false,"DefAge":12})", "False");
    EXPECT_EQ(to_json(s).dump(),
              "{\"antivirus_enabled\":true,\"realtime_protection\":false,\"firewall_enabled\":true,"
              "\"last_scan_days\":0,\"definitions_age_days\":12,\"issues\":[\"Protection temps "
              "réel désactivée\",\"Définitions AV obsolètes (12 jours)\",\"État de la protection "
              "inconnu\"]}");
}

// Where the states come from some other reader than PowerShell, the same issue texts follow.
TEST(SecurityStatus, RecordFromProtectionStates) {
    const struct {
        bool av, rtp, fw;
        std::vector<std::string> issues;
    } cases[] = {
        {true, true, true, {}},
        {false, false, false, {kAvOff, kRtpOff, kFwOff}},
        {true, false, true, {kRtpOff}},
        {false, true, false, {kAvOff, kFwOff}},
    };
    for (const auto& c : cases) {
        const SecurityStatus s = security_status_from_protection(c.av, c.rtp, c.fw);
        EXPECT_EQ(s.antivirus_enabled, c.av);
        EXPECT_EQ(s.realtime_protection, c.rtp);
        EXPECT_EQ(s.firewall_enabled, c.fw);
        EXPECT_EQ(s.last_scan_days, 0);
        EXPECT_EQ(s.definitions_age_days, 0);
        EXPECT_EQ(s.issues, c.issues) << c.av << c.rtp << c.fw;
    }
}

}  // namespace
}  // namespace corvane::diagnostics
