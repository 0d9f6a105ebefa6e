#pragma once
// A command-signing key made for one test with OpenSSL, signing as the backend's CLI does.
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/command_signature.hpp"

namespace corvane::backend::testing {

class TestSigner {
  public:
    explicit TestSigner(std::string key_id) : key_id_(std::move(key_id)) {
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        if (!key_) throw std::runtime_error("no Ed25519 key");
        public_key_.resize(32);
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(key_.get(),
                                    reinterpret_cast<unsigned char*>(public_key_.data()), &size);
    }
    [[nodiscard]] const std::string& key_id() const { return key_id_; }
    [[nodiscard]] const std::string& public_key() const { return public_key_; }
    // The line of the machine settings' command_keys.
    [[nodiscard]] std::string pinned_line() const {
        return "ed25519:" + key_id_ + ":" + platform::base64_encode(public_key_);
    }
    [[nodiscard]] std::string sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        size_t size = 64;
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return signature;
    }
    // The parameters of a run_script command signed over `fields`.
    [[nodiscard]] nlohmann::ordered_json parameters(
        const platform::SignedCommandFields& fields) const {
        nlohmann::ordered_json p;
        p["name"] = fields.name;
        p["language"] = fields.language;
        p["code"] = fields.code;
        p["not_after"] = fields.not_after;
        p["target"] = fields.target;
        p["key_id"] = key_id_;
        p["signature"] = platform::base64_encode(sign(platform::command_signing_text(fields)));
        return p;
    }

  private:
    std::string key_id_;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
    std::string public_key_;
};

}  // namespace corvane::backend::testing
