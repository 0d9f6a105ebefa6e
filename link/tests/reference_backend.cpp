#include "reference_backend.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/process.hpp"

namespace corvane::backend::testing {

ReferenceBackend::ReferenceBackend(std::string binary) : binary_(std::move(binary)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-live-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    db_ = dir_ + "/backend.db";
}

ReferenceBackend::~ReferenceBackend() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void ReferenceBackend::start(int port) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {binary_, "serve", "--port", std::to_string(port), "--db", db_};
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(binary_.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The first line names the address; the pipe then stays open, unread, until the end.
    out_fd_ = out[0];
    std::string line;
    char c;
    while (::read(out_fd_, &c, 1) == 1 && c != '\n') line += c;
    const std::string prefix = "[Backend] Listening on ";
    if (line.rfind(prefix, 0) != 0) {
        stop();
        throw std::runtime_error("backend did not start: " + line);
    }
    url_ = line.substr(prefix.size());
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

void ReferenceBackend::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(out_fd_);
    out_fd_ = -1;
}

std::string ReferenceBackend::run_admin(std::vector<std::string> args) {
    args.push_back("--db");
    args.push_back(db_);
    auto result = platform::run_process({binary_, args});
    if (!result.ok()) throw std::runtime_error("cannot run " + binary_);
    if (result.value().exit_code != 0) {
        throw std::runtime_error("admin command failed: " + result.value().stderr_bytes);
    }
    return result.value().stdout_bytes;
}

std::string ReferenceBackend::keygen() {
    std::string key = run_admin({"keygen"});
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    return key;
}

std::string ReferenceBackend::queue_command(const std::string& device, const std::string& type,
                                            const std::string& params_json) {
    std::vector<std::string> args = {"commands", "queue", "--device", device, "--type", type};
    if (!params_json.empty()) {
        args.push_back("--params");
        args.push_back(params_json);
    }
    std::string id = run_admin(args);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

std::vector<nlohmann::ordered_json> ReferenceBackend::rows(const std::string& listing) {
    std::stringstream lines(run_admin({listing, "--json"}));
    std::vector<nlohmann::ordered_json> rows;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) rows.push_back(nlohmann::ordered_json::parse(line));
    }
    return rows;
}

}  // namespace corvane::backend::testing
