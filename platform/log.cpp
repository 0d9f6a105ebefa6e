#include "platform/log.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/log_file.hpp"

namespace corvane::platform {

void keep_running_on_broken_pipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

namespace {

std::mutex g_file_mutex;
std::unique_ptr<RotatingLogFile> g_file;
std::vector<std::string> g_secrets;

std::string without_secrets(std::string_view line) {
    std::string out(line);
    for (const auto& secret : g_secrets) {
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
            out.replace(at, secret.size(), "***");
        }
    }
    return out;
}

}  // namespace

void start_log_file(const std::string& path, uint64_t cap) {
    std::lock_guard lock(g_file_mutex);
    g_file = path.empty() ? nullptr : std::make_unique<RotatingLogFile>(path, cap);
}

void log_file_line(std::string_view line) {
    std::lock_guard lock(g_file_mutex);
    if (g_file) g_file->write_line(without_secrets(line));
}

void keep_out_of_log_file(std::string secret) {
    if (secret.empty()) return;
    std::lock_guard lock(g_file_mutex);
    g_secrets.push_back(std::move(secret));
}

void log_line(std::string_view line) {
    {
        std::lock_guard lock(g_file_mutex);
        if (g_file) g_file->write_line(without_secrets(line));
    }
    static std::once_flag broken_pipe_once;
    std::call_once(broken_pipe_once, keep_running_on_broken_pipe);
    static std::mutex m;
    std::lock_guard lock(m);
    // Through std::cout, which writes to a Windows console as UTF-16 (prepare_standard_streams)
    // and to anything else as the bytes they are.
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.put('\n');
    std::cout.flush();
    std::cout.clear();  // a failed write is not remembered against the next line
    std::clearerr(stdout);
}

}  // namespace corvane::platform
