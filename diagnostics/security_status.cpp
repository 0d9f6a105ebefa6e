#include "diagnostics/security_status.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace corvane::diagnostics {
namespace {

constexpr int32_t kMaxDefinitionsAgeDays = 7;

// The UTF-8 forms of the characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhitespace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::string_view trim_whitespace(std::string_view s) {
    for (bool more = true; more;) {
        more = false;
        for (const std::string_view ws : kWhitespace) {
            if (s.substr(0, ws.size()) == ws) {
                s.remove_prefix(ws.size());
                more = true;
            }
            if (s.size() >= ws.size() && s.substr(s.size() - ws.size()) == ws) {
                s.remove_suffix(ws.size());
                more = true;
            }
        }
    }
    return s;
}

// Lower-casing only matters for letters; no character outside ASCII lower-cases to a letter of
// "true", so comparing ASCII letters without case is the same test.
bool is_true_text(std::string_view s) {
    s = trim_whitespace(s);
    constexpr std::string_view kTrue = "true";
    if (s.size() != kTrue.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kTrue[i]) return false;
    }
    return true;
}

// An integer that fits in a signed 64-bit value, reduced to its low 32 bits; anything else is 0.
int32_t definitions_age(const nlohmann::json& value) {
    int64_t age = 0;
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        age = value.get<int64_t>();
    } else if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
        age = static_cast<int64_t>(u);
    } else {
        return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(age)));
}

// The issue texts, in their fixed order, from the flags and the definitions age.
void add_issues(SecurityStatus& status) {
    if (!status.antivirus_enabled) status.issues.emplace_back("Antivirus désactivé");
    if (!status.realtime_protection) {
        status.issues.emplace_back("Protection temps réel désactivée");
    }
    if (!status.firewall_enabled) status.issues.emplace_back("Pare-feu désactivé");
    if (status.definitions_age_days > kMaxDefinitionsAgeDays) {
        status.issues.push_back("Définitions AV obsolètes (" +
                                std::to_string(status.definitions_age_days) + " jours)");
    }
}

}  // namespace

const char* const kDefenderQuery =
    "try { $s = Get-MpComputerStatus -ErrorAction Stop; "
    "@{ AV = $s.AntivirusEnabled; RTP = $s.RealTimeProtectionEnabled; "
    "DefAge = $s.AntivirusSignatureAge } | ConvertTo-Json -Compress } "
    "catch { Write-Output '{\"error\":true}' }";

const char* const kFirewallQuery =
    "(Get-NetFirewallProfile -Profile Domain,Public,Private | Where-Object {$_.Enabled -eq $true})"
    ".Count -gt 0";

SecurityStatus security_status_from_answers(const std::optional<std::string>& defender_answer,
                                            const std::optional<std::string>& firewall_answer) {
    SecurityStatus status;
    if (defender_answer) {
        // One JSON value with optional whitespace around it. A byte-order mark is not whitespace,
        // though the parser would skip it.
        const std::string_view text = *defender_answer;
        const bool has_bom = text.substr(0, 3) == "\xEF\xBB\xBF";
        const auto answer =
            has_bom ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
        if (answer.is_object() && !answer.contains("error")) {
            const auto av = answer.find("AV");
            if (av != answer.end() && av->is_boolean()) status.antivirus_enabled = av->get<bool>();
            const auto rtp = answer.find("RTP");
            if (rtp != answer.end() && rtp->is_boolean()) {
                status.realtime_protection = rtp->get<bool>();
            }
            const auto age = answer.find("DefAge");
            if (age != answer.end()) status.definitions_age_days = definitions_age(*age);
        }
    }
    if (firewall_answer) status.firewall_enabled = is_true_text(*firewall_answer);
    add_issues(status);
    return status;
}

SecurityStatus security_status_from_protection(bool antivirus, bool real_time, bool firewall) {
    SecurityStatus status;
    status.antivirus_enabled = antivirus;
    status.realtime_protection = real_time;
    status.firewall_enabled = firewall;
    add_issues(status);
    return status;
}

SecurityStatus check_security_status(const PowerShellRunner& runner) {
    const std::optional<std::string> defender = runner(kDefenderQuery);
    const std::optional<std::string> firewall = runner(kFirewallQuery);
    return security_status_from_answers(defender, firewall);
}

nlohmann::ordered_json to_json(const SecurityStatus& status) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["antivirus_enabled"] = status.antivirus_enabled;
    j["realtime_protection"] = status.realtime_protection;
    j["firewall_enabled"] = status.firewall_enabled;
    j["last_scan_days"] = status.last_scan_days;
    j["definitions_age_days"] = status.definitions_age_days;
    j["issues"] = status.issues;
    return j;
}

}  // namespace corvane::diagnostics
