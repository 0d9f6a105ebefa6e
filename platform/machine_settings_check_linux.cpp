// The machine settings file and its folder: lstat facts for the shared rule.
#include <sys/stat.h>

#include <cerrno>

#include "platform/machine_settings_check.hpp"
#include "platform/machine_settings_trust.h"

namespace corvane::platform {
namespace {

machine_settings_verdict verdict_of(const struct stat& st, bool folder) {
    const machine_settings_posix_facts facts{
        S_ISLNK(st.st_mode) ? 1 : 0, (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) ? 1 : 0,
        static_cast<unsigned long>(st.st_uid), static_cast<unsigned long>(st.st_mode & 07777)};
    return machine_settings_posix_verdict(&facts);
}

}  // namespace

std::string machine_settings_problem(const std::string& path) {
    if (path.empty()) return {};
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) {
        if (errno == ENOENT) return {};
        return machine_settings_verdict_text(MACHINE_SETTINGS_UNREADABLE);
    }
    const auto slash = path.find_last_of('/');
    const std::string folder_path =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat folder {};
    if (::lstat(folder_path.c_str(), &folder) != 0) {
        return machine_settings_verdict_text(MACHINE_SETTINGS_UNREADABLE);
    }
    machine_settings_verdict verdict = verdict_of(folder, true);
    if (verdict == MACHINE_SETTINGS_TRUSTED) verdict = verdict_of(file, false);
    return machine_settings_verdict_text(verdict);
}

}  // namespace corvane::platform
