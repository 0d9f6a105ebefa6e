#include "server/secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "server/clock.hpp"

namespace corvane::server {
namespace {

std::string os_error(const std::string& what, int error) {
    return what + ": " + std::strerror(error) + " (os error " + std::to_string(error) + ")";
}

std::string trim(std::string s) {
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
        s.pop_back();
    }
    std::size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
    return s.substr(start);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<std::string> read_secret_file(const std::string& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(os_error("cannot open secret file " + path, errno));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        throw std::runtime_error(os_error("cannot inspect secret file " + path, errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw std::runtime_error("secret file " + path + " is not a regular file");
    }
    if (st.st_uid != ::geteuid()) {
        throw std::runtime_error("secret file " + path + " belongs to another user");
    }
    if ((st.st_mode & 077) != 0) {
        throw std::runtime_error("secret file " + path +
                                 " can be read by other users; run chmod 600 on it");
    }
    std::string content;
    char buf[512];
    while (content.size() < 4096) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(os_error("cannot read secret file " + path, errno));
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    content = trim(content);
    if (content.size() < kMinSecretLength) {
        throw std::runtime_error("secret file " + path + " holds fewer than 32 characters");
    }
    return content;
}

// Creates the file exclusively; nullopt when another process created it first.
std::optional<std::string> create_secret_file(const std::string& path) {
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        if (errno == EEXIST) return std::nullopt;
        throw std::runtime_error(os_error("cannot create secret file " + path, errno));
    }
    const std::string secret = random_hex(32);
    const std::string content = secret + "\n";
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(file.fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::unlink(path.c_str());
            throw std::runtime_error(os_error("cannot write secret file " + path, error));
        }
        written += static_cast<std::size_t>(n);
    }
    ::fsync(file.fd);
    return secret;
}

}  // namespace

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
    };
}

std::string default_db_path(const EnvLookup& env) {
    std::filesystem::path base;
    if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
        base = *xdg;
    } else if (auto home = env("HOME")) {
        base = std::filesystem::path(*home) / ".local" / "share";
    } else {
        throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set; pass --db PATH");
    }
    return (base / "corvane-tessaly" / "backend.db").string();
}

void ensure_db_folder(const std::string& db_path) {
    if (db_path == ":memory:") return;
    const auto folder = std::filesystem::path(db_path).parent_path();
    if (folder.empty() || std::filesystem::exists(folder)) return;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

std::string secret_file_path(const std::string& db_path) { return db_path + ".jwt-secret"; }

namespace {

std::optional<std::string> secret_from_env(const EnvLookup& env) {
    auto value = env("TESSALY_JWT_SECRET");
    if (value && value->size() < kMinSecretLength) {
        throw std::runtime_error("TESSALY_JWT_SECRET must be at least 32 characters long");
    }
    return value;
}

}  // namespace

std::string shared_secret(const std::string& file, const EnvLookup& env) {
    if (auto value = secret_from_env(env)) return *value;
    if (auto secret = read_secret_file(file)) return *secret;
    throw std::runtime_error("secret file " + file + " does not exist");
}

std::string resolve_secret(const std::string& db_path, const EnvLookup& env) {
    if (auto value = secret_from_env(env)) return *value;
    if (db_path == ":memory:") return random_hex(32);

    const std::string path = secret_file_path(db_path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto secret = read_secret_file(path)) return *secret;
        if (auto secret = create_secret_file(path)) return *secret;
    }
    throw std::runtime_error("cannot settle the secret file " + path);
}

}  // namespace corvane::server
