#include "scan/protection_rules.hpp"

#include <algorithm>

namespace corvane::scan {
namespace {

bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

const SecurityProduct* first_enabled(const std::optional<std::vector<SecurityProduct>>& list) {
    if (!list) return nullptr;
    for (const SecurityProduct& p : *list) {
        if (p.state && decode_product_state(*p.state).enabled) return &p;
    }
    return nullptr;
}

enum class Tri { off, on, unknown };

void set(bool& flag, bool& unknown, Tri value) {
    flag = value == Tri::on;
    unknown = value == Tri::unknown;
}

}  // namespace

ProductState decode_product_state(uint32_t state) {
    // Bits 12-15: scanning state (1 = on); bits 4-7: definitions (1 = out of date).
    return {((state >> 12) & 0xF) == 1, ((state >> 4) & 0xF) == 1};
}

bool defender_is_passive(const std::string& running_mode) {
    return equals_ignore_case(running_mode, "Passive Mode") ||
           equals_ignore_case(running_mode, "SxS Passive Mode") ||
           equals_ignore_case(running_mode, "EDR Block Mode");
}

ProtectionFacts decide_protection(const ProtectionAnswers& a) {
    const DefenderReading* defender = a.defender ? &*a.defender : nullptr;
    const bool defender_passive = defender != nullptr && defender->running_mode &&
                                  defender_is_passive(*defender->running_mode);
    const bool defender_active =
        defender != nullptr && defender->antivirus_enabled == true && !defender_passive;
    // Defender has answered that it is not the one protecting the machine.
    const bool defender_inactive =
        defender != nullptr && (defender->antivirus_enabled == false ||
                                (defender->antivirus_enabled == true && defender_passive));
    const SecurityProduct* product = first_enabled(a.antivirus_products);
    const bool center_answered = a.antivirus_products.has_value();
    const bool center_lists_some = center_answered && !a.antivirus_products->empty();

    Tri antivirus = Tri::unknown;
    if (product != nullptr || defender_active) {
        antivirus = Tri::on;
    } else if (center_answered && (center_lists_some || defender_inactive)) {
        antivirus = Tri::off;
    }

    Tri real_time = Tri::unknown;
    if (product != nullptr) {
        real_time = Tri::on;
    } else if (defender_active && defender->real_time_enabled) {
        real_time = *defender->real_time_enabled ? Tri::on : Tri::off;
    } else if (antivirus == Tri::off) {
        real_time = Tri::off;
    }

    Tri firewall = Tri::unknown;
    const FirewallProfiles* profiles = a.firewall_profiles ? &*a.firewall_profiles : nullptr;
    if (first_enabled(a.firewall_products) != nullptr ||
        (profiles != nullptr &&
         (profiles->domain || profiles->private_profile || profiles->public_profile))) {
        firewall = Tri::on;
    } else if (profiles != nullptr && a.firewall_products.has_value()) {
        firewall = Tri::off;
    }

    ProtectionFacts facts;
    set(facts.antivirus, facts.antivirus_unknown, antivirus);
    set(facts.real_time, facts.real_time_unknown, real_time);
    set(facts.firewall, facts.firewall_unknown, firewall);
    if (defender_active) {
        facts.definitions_age_days = defender->signature_age_days;
    } else if (product != nullptr) {
        facts.definitions_out_of_date = decode_product_state(*product->state).out_of_date;
    }
    return facts;
}

}  // namespace corvane::scan
