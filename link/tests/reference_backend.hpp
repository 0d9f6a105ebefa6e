#pragma once
// The reference backend `tessaly-backend` run as a child process on a loopback port, with its
// admin commands, for tests of the loops against the real thing.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::backend::testing {

class ReferenceBackend {
  public:
    // Uses a fresh database in a private temporary folder.
    explicit ReferenceBackend(std::string binary);
    ~ReferenceBackend();

    // Starts `serve` on `port` (0: any free port) and waits for its "Listening on" line.
    void start(int port = 0);
    // Stops the server (SIGTERM) and waits for it to end.
    void stop();

    [[nodiscard]] const std::string& url() const { return url_; }
    [[nodiscard]] int port() const { return port_; }

    // Admin commands; each fails the test when the command fails.
    std::string keygen();
    std::string queue_command(const std::string& device, const std::string& type,
                              const std::string& params_json = "");
    std::vector<nlohmann::ordered_json> rows(const std::string& listing);  // "heartbeats", …
    // Any admin command (with this backend's --db added); its standard output.
    std::string admin(std::vector<std::string> args) { return run_admin(std::move(args)); }

  private:
    std::string run_admin(std::vector<std::string> args);

    std::string binary_;
    std::string dir_;
    std::string db_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string url_;
    int port_ = 0;
};

}  // namespace corvane::backend::testing
