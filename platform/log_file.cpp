#include "platform/log_file.hpp"

#include <utility>

namespace corvane::platform {

RotatingLogFile::RotatingLogFile(std::string path, uint64_t cap)
    : path_(std::move(path)), cap_(cap) {}

RotatingLogFile::~RotatingLogFile() {
    if (handle_ != -1) log_file_os::close(handle_);
}

bool RotatingLogFile::open() {
    if (handle_ == -1 && !path_.empty()) handle_ = log_file_os::open_append(path_, size_);
    return handle_ != -1;
}

void RotatingLogFile::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::string bytes(line);
    bytes.push_back('\n');
    if (!open()) return;
    if (size_ > 0 && size_ + bytes.size() > cap_) {
        log_file_os::close(handle_);
        handle_ = -1;
        log_file_os::replace(path_, path_ + ".1");
        if (!open()) return;
    }
    if (log_file_os::write_all(handle_, bytes)) size_ += bytes.size();
}

}  // namespace corvane::platform
