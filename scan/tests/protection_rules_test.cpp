// Who protects the machine: Defender, the Security Center's products and the firewall profiles
// turned into the three protection facts. Runs on every system.
#include "scan/protection_rules.hpp"

#include <gtest/gtest.h>

namespace corvane::scan {
namespace {

// productState values as Windows reports them.
constexpr uint32_t kDefenderOn = 0x061100;
constexpr uint32_t kDefenderOff = 0x060100;
constexpr uint32_t kOtherOn = 0x041000;
constexpr uint32_t kOtherOff = 0x040000;
constexpr uint32_t kOtherOnOld = 0x041010;

enum class S { off, on, unknown };

S state(bool on, bool unknown) {
    EXPECT_FALSE(on && unknown);
    return unknown ? S::unknown : on ? S::on : S::off;
}

DefenderReading defender(std::optional<bool> av, std::optional<bool> rtp,
                         std::optional<int32_t> age, std::optional<std::string> mode = "Normal") {
    return {av, rtp, age, std::move(mode)};
}

using Products = std::optional<std::vector<SecurityProduct>>;
const Products kNone;
const Products kEmpty = std::vector<SecurityProduct>{};
const FirewallProfiles kProfilesOn{true, false, true};
const FirewallProfiles kProfilesOff{};

TEST(ProtectionRules, FromTheAnswersToTheThreeFacts) {
    const struct {
        const char* what;
        ProtectionAnswers in;
        S av, rt, fw;
        std::optional<int32_t> age;
        bool out_of_date;
    } cases[] = {
        {"Defender on",
         {defender(true, true, 2), Products{{{"Windows Defender", kDefenderOn}}}, kEmpty,
          kProfilesOn},
         S::on,
         S::on,
         S::on,
         2,
         false},
        {"Defender on, real-time off",
         {defender(true, false, 3), Products{{{"Windows Defender", kDefenderOff}}}, kEmpty,
          kProfilesOn},
         S::on,
         S::off,
         S::on,
         3,
         false},
        {"Defender off, other antivirus and firewall on",
         {defender(false, false, 60, "Not running"),
          Products{{{"Windows Defender", kDefenderOff}, {"Avast", kOtherOn}}},
          Products{{{"Avast Firewall", kOtherOn}}}, kProfilesOff},
         S::on,
         S::on,
         S::on,
         std::nullopt,
         false},
        {"Defender passive beside another antivirus: its old definitions do not count",
         {defender(true, false, 45, "Passive Mode"), Products{{{"ESET", kOtherOn}}}, kEmpty,
          kProfilesOn},
         S::on,
         S::on,
         S::on,
         std::nullopt,
         false},
        {"other antivirus out of date",
         {defender(false, false, 0, "Not running"), Products{{{"Avast", kOtherOnOld}}}, kEmpty,
          kProfilesOn},
         S::on,
         S::on,
         S::on,
         std::nullopt,
         true},
        {"other antivirus off, Defender off",
         {defender(false, false, 0, "Not running"), Products{{{"Avast", kOtherOff}}}, kEmpty,
          kProfilesOn},
         S::off,
         S::off,
         S::on,
         std::nullopt,
         false},
        {"Defender passive and the other product off",
         {defender(true, true, 1, "Passive Mode"), Products{{{"ESET", kOtherOff}}}, kEmpty,
          kProfilesOn},
         S::off,
         S::off,
         S::on,
         std::nullopt,
         false},
        {"Defender off, Security Center lists nothing",
         {defender(false, false, 0), kEmpty, kEmpty, kProfilesOn},
         S::off,
         S::off,
         S::on,
         std::nullopt,
         false},
        {"Defender off and no Security Center: someone else may protect",
         {defender(false, false, 0), kNone, kNone, kProfilesOn},
         S::unknown,
         S::unknown,
         S::on,
         std::nullopt,
         false},
        {"Defender on, real-time switch missing",
         {defender(true, std::nullopt, 4, std::nullopt), kNone, kNone, kProfilesOn},
         S::on,
         S::unknown,
         S::on,
         4,
         false},
        {"every profile off, no firewall product",
         {defender(true, true, 0), kEmpty, kEmpty, kProfilesOff},
         S::on,
         S::on,
         S::off,
         0,
         false},
        {"every profile off, a firewall product off",
         {defender(true, true, 0), kEmpty, Products{{{"Comodo", kOtherOff}}}, kProfilesOff},
         S::on,
         S::on,
         S::off,
         0,
         false},
        {"every profile off, Security Center not reachable",
         {defender(true, true, 0), kNone, kNone, kProfilesOff},
         S::on,
         S::on,
         S::unknown,
         0,
         false},
        {"profiles unreadable, no firewall product",
         {defender(true, true, 0), kEmpty, kEmpty, std::nullopt},
         S::on,
         S::on,
         S::unknown,
         0,
         false},
        {"product without a state counts as not enabled",
         {std::nullopt, Products{{{"Odd", std::nullopt}}}, kEmpty, kProfilesOn},
         S::off,
         S::off,
         S::on,
         std::nullopt,
         false},
        {"no Defender, empty Security Center, no firewall object (Wine)",
         {std::nullopt, kEmpty, kEmpty, std::nullopt},
         S::unknown,
         S::unknown,
         S::unknown,
         std::nullopt,
         false},
        {"nothing answers", {}, S::unknown, S::unknown, S::unknown, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const ProtectionFacts f = decide_protection(c.in);
        EXPECT_EQ(state(f.antivirus, f.antivirus_unknown), c.av) << c.what;
        EXPECT_EQ(state(f.real_time, f.real_time_unknown), c.rt) << c.what;
        EXPECT_EQ(state(f.firewall, f.firewall_unknown), c.fw) << c.what;
        EXPECT_EQ(f.definitions_age_days, c.age) << c.what;
        EXPECT_EQ(f.definitions_out_of_date, c.out_of_date) << c.what;
    }
}

TEST(ProtectionRules, ProductStateAndRunningMode) {
    const struct {
        uint32_t state;
        bool enabled, out_of_date;
    } states[] = {
        {kDefenderOn, true, false}, {kDefenderOff, false, false}, {0x061110, true, true},
        {kOtherOn, true, false},    {kOtherOff, false, false},    {kOtherOnOld, true, true},
        {0x040010, false, true},    {0x042000, false, false},
    };
    for (const auto& s : states) {
        const ProductState p = decode_product_state(s.state);
        EXPECT_EQ(p.enabled, s.enabled) << std::hex << s.state;
        EXPECT_EQ(p.out_of_date, s.out_of_date) << std::hex << s.state;
    }
    for (const char* passive :
         {"Passive Mode", "passive mode", "SxS Passive Mode", "EDR Block Mode"}) {
        EXPECT_TRUE(defender_is_passive(passive)) << passive;
    }
    for (const char* active : {"Normal", "", "Not running", "Passive"}) {
        EXPECT_FALSE(defender_is_passive(active)) << active;
    }
}

}  // namespace
}  // namespace corvane::scan
