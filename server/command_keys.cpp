#include "server/command_keys.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace corvane::server {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Text = platform::Failure<std::string>;

std::string raw_public_key(EVP_PKEY* key) {
    std::string raw(platform::kEd25519PublicKeyBytes, '\0');
    size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) !=
            1 ||
        size != raw.size()) {
        return "";
    }
    return raw;
}

// Writes `bytes` to a new file `path` with `mode`; an existing file is left alone.
platform::Result<void, std::string> write_new_file(const std::string& path,
                                                   const std::string& bytes, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Text{"cannot create " + path + ": " + std::strerror(errno)};
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return Text{"cannot write " + path + ": " + why};
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return Text{"cannot write " + path};
    return {};
}

}  // namespace

std::string command_key_id(const std::string& public_key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 15];
    }
    return id;
}

platform::Result<std::string, std::string> make_command_key(const std::string& path) {
    EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (made == nullptr) return Text{std::string("cannot make an Ed25519 key")};
    Key key(made, &EVP_PKEY_free);
    Bio pem(BIO_new(BIO_s_mem()), &BIO_free);
    if (!pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        return Text{std::string("cannot encode the private key")};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &data);
    const std::string raw = raw_public_key(key.get());
    if (raw.empty()) return Text{std::string("cannot read the public key")};
    const std::string line = "ed25519:" + command_key_id(raw) + ":" + platform::base64_encode(raw);
    const std::string pub_path = path + ".pub";
    if (::access(pub_path.c_str(), F_OK) == 0) return Text{pub_path + " exists already"};
    if (auto written = write_new_file(path, std::string(data, static_cast<size_t>(size)), 0600);
        !written) {
        return Text{written.error()};
    }
    if (auto written = write_new_file(pub_path, line + "\n", 0644); !written) {
        ::unlink(path.c_str());
        return Text{written.error()};
    }
    return line;
}

platform::Result<CommandSignature, std::string> sign_command(
    const std::string& path, const platform::SignedCommandFields& fields) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Text{"cannot read the signing key " + path};
    std::stringstream text;
    text << in.rdbuf();
    const std::string pem_text = text.str();
    Bio pem(BIO_new_mem_buf(pem_text.data(), static_cast<int>(pem_text.size())), &BIO_free);
    Key key(pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr) : nullptr,
            &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        return Text{path + " holds no Ed25519 private key"};
    }
    const std::string message = platform::command_signing_text(fields);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(platform::kEd25519SignatureBytes, '\0');
    size_t size = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return Text{std::string("cannot sign the command")};
    }
    signature.resize(size);
    return CommandSignature{command_key_id(raw_public_key(key.get())),
                            platform::base64_encode(signature)};
}

}  // namespace corvane::server
