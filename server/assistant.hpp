#pragma once
// The rule-based French assistant behind ai-chat and the scan-report advice.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

struct AssistantReply {
    std::string response;               // French text
    std::optional<std::string> action;  // catalogue slug the UI may offer to run
};

// Lowercase ASCII form of a French text: accents removed (é -> e, ç -> c, œ -> oe),
// typographic apostrophes made plain. Other bytes are kept as they are.
std::string fold_text(std::string_view text);

// The rule-based assistant behind ai-chat. The message must not be blank.
AssistantReply answer_message(std::string_view message);

// Three or four sentences of advice for a scan-report prompt ("Analyse ce rapport de
// securite PC ... Score: N/100. Problemes: ..."), built from the problems it lists.
std::string scan_report_advice(std::string_view prompt);

}  // namespace corvane::server
