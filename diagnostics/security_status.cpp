#include "diagnostics/security_status.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "scan/facts_from_windows_readers.hpp"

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

// An integer that fits in a signed 64-bit value, reduced to its low 32 bits; nothing otherwise.
std::optional<int32_t> definitions_age(const nlohmann::json& value) {
    int64_t age = 0;
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        age = value.get<int64_t>();
    } else if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        age = static_cast<int64_t>(u);
    } else {
        return std::nullopt;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(age)));
}

std::optional<bool> boolean_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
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

SecurityStatus security_status_from_facts(const scan::ProtectionFacts& facts) {
    SecurityStatus status;
    status.antivirus_enabled = facts.antivirus || facts.antivirus_unknown;
    status.realtime_protection = facts.real_time || facts.real_time_unknown;
    status.firewall_enabled = facts.firewall || facts.firewall_unknown;
    status.definitions_age_days = facts.definitions_age_days.value_or(0);
    if (!status.antivirus_enabled) status.issues.emplace_back("Antivirus désactivé");
    if (!status.realtime_protection) {
        status.issues.emplace_back("Protection temps réel désactivée");
    }
    if (!status.firewall_enabled) status.issues.emplace_back("Pare-feu désactivé");
    if (status.definitions_age_days > kMaxDefinitionsAgeDays) {
        status.issues.push_back("Définitions AV obsolètes (" +
                                std::to_string(status.definitions_age_days) + " jours)");
    } else if (facts.definitions_out_of_date) {
        status.issues.emplace_back("Définitions AV obsolètes");
    }
    if (facts.any_unknown()) status.issues.emplace_back(kProtectionUnknown);
    return status;
}

scan::ProtectionAnswers protection_answers_from_powershell(
    const std::optional<std::string>& defender_answer,
    const std::optional<std::string>& firewall_answer) {
    scan::ProtectionAnswers answers;
    if (defender_answer) {
        // One JSON value with optional whitespace around it. A byte-order mark is not whitespace,
        // though the parser would skip it.
        const std::string_view text = *defender_answer;
        const bool has_bom = text.substr(0, 3) == "\xEF\xBB\xBF";
        const auto answer =
            has_bom ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
        if (answer.is_object() && !answer.contains("error")) {
            scan::DefenderReading d;
            d.antivirus_enabled = boolean_member(answer, "AV");
            d.real_time_enabled = boolean_member(answer, "RTP");
            if (const auto age = answer.find("DefAge"); age != answer.end()) {
                d.signature_age_days = definitions_age(*age);
            }
            answers.defender = std::move(d);
        }
    }
    if (firewall_answer) {
        const bool on = is_true_text(*firewall_answer);
        answers.firewall_profiles = scan::FirewallProfiles{on, on, on};
    }
    return answers;
}

SecurityStatus security_status_from_answers(const std::optional<std::string>& defender_answer,
                                            const std::optional<std::string>& firewall_answer) {
    return security_status_from_facts(scan::decide_protection(
        protection_answers_from_powershell(defender_answer, firewall_answer)));
}

SecurityStatus security_status_from_protection(bool antivirus, bool real_time, bool firewall) {
    scan::ProtectionFacts facts;
    facts.antivirus = antivirus;
    facts.real_time = real_time;
    facts.firewall = firewall;
    return security_status_from_facts(facts);
}

SecurityStatus check_security_status(const PowerShellRunner& runner) {
    const std::optional<std::string> defender = runner(kDefenderQuery);
    const std::optional<std::string> firewall = runner(kFirewallQuery);
    return security_status_from_answers(defender, firewall);
}

SecurityStatus check_security_status(const scan::WmiQuery& wmi,
                                     const scan::FirewallReader& firewall,
                                     const PowerShellRunner& fallback) {
    const scan::ProtectionAnswers answers = scan::protection_answers_from(wmi, firewall);
    const bool wmi_answered =
        answers.defender || answers.antivirus_products || answers.firewall_products;
    if (!wmi_answered && !scan::wmi_reachable(wmi)) return check_security_status(fallback);
    return security_status_from_facts(scan::decide_protection(answers));
}

SecurityStatus protection_unknown_status() {
    scan::ProtectionFacts facts;
    facts.antivirus_unknown = facts.real_time_unknown = facts.firewall_unknown = true;
    return security_status_from_facts(facts);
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
