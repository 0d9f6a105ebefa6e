#include "link/command_verify.hpp"

#include <algorithm>

#include "platform/command_signature.hpp"

namespace corvane::backend {
namespace {

using Refusal = platform::Failure<std::string>;

bool valid_key_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Host names compare without regard to ASCII case, as Windows and DNS treat them.
bool same_host(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

const std::string* text_field(const nlohmann::ordered_json& params, const char* name) {
    auto it = params.find(name);
    if (it == params.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<PinnedKey> parse_pinned_key(std::string_view line) {
    constexpr std::string_view prefix = "ed25519:";
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view id = line.substr(0, colon);
    auto key = platform::base64_decode(line.substr(colon + 1));
    if (!valid_key_id(id) || !key || key->size() != platform::kEd25519PublicKeyBytes) {
        return std::nullopt;
    }
    return PinnedKey{std::string(id), std::move(*key)};
}

platform::Result<RemoteScript, std::string> verify_remote_command(
    const AgentCommand& command, const std::vector<PinnedKey>& keys, std::int64_t now_unix,
    std::string_view host_name, const std::unordered_set<std::string>& executed_ids) {
    if (command.command_type != kRunScriptType) {
        return Refusal{"unknown command type " + debug_quote(command.command_type)};
    }
    if (!command.parameters || !command.parameters->is_object()) {
        return Refusal{std::string("malformed parameters: not an object")};
    }
    const auto& params = *command.parameters;
    const std::string* key_id = text_field(params, "key_id");
    const std::string* signature_text = text_field(params, "signature");
    if (key_id == nullptr || signature_text == nullptr) {
        return Refusal{std::string("not signed")};
    }
    platform::SignedCommandFields fields;
    fields.id = command.id;
    fields.command_type = command.command_type;
    fields.script_id = command.script_id.value_or("");
    for (auto [name, out] : {std::pair{"name", &fields.name},
                             {"language", &fields.language},
                             {"code", &fields.code},
                             {"target", &fields.target}}) {
        const std::string* value = text_field(params, name);
        if (value == nullptr) {
            return Refusal{std::string("malformed parameters: no text ") + name};
        }
        *out = *value;
    }
    const auto not_after = params.find("not_after");
    if (not_after == params.end() || !not_after->is_number_integer()) {
        return Refusal{std::string("malformed parameters: no whole number not_after")};
    }
    fields.not_after = not_after->get<std::int64_t>();
    const auto signature = platform::base64_decode(*signature_text);
    if (!signature || signature->size() != platform::kEd25519SignatureBytes) {
        return Refusal{
            std::string("malformed parameters: the signature is not 64 bytes of base64")};
    }
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const PinnedKey& k) { return k.key_id == *key_id; });
    if (key == keys.end()) {
        return Refusal{"signed by key " + debug_quote(*key_id) + ", which is not pinned here"};
    }
    const auto valid = platform::ed25519_verify(key->public_key,
                                                platform::command_signing_text(fields), *signature);
    if (!valid) return Refusal{"the signature cannot be checked: " + valid.error()};
    if (!valid.value()) return Refusal{std::string("bad signature")};

    const std::int64_t skew = kClockSkewAllowance.count();
    if (now_unix > fields.not_after + skew) return Refusal{std::string("expired")};
    if (fields.not_after > now_unix + kMaxCommandLifetime.count() + skew) {
        return Refusal{std::string("valid for more than 24 hours")};
    }
    if (fields.target != "*" && !same_host(fields.target, host_name)) {
        return Refusal{"meant for " + debug_quote(fields.target) + ", not this computer"};
    }
    if (executed_ids.count(command.id) != 0) {
        return Refusal{std::string("already executed on this computer")};
    }
    return RemoteScript{command.id, fields.name, fields.language, fields.code};
}

}  // namespace corvane::backend
