#include "scan/tests/fixture_tree.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace corvane::scan::testing {

FixtureTree::FixtureTree() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-scan-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
}

FixtureTree::~FixtureTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string FixtureTree::path(const std::string& relative) const { return root_ + "/" + relative; }

std::string FixtureTree::write(const std::string& relative, const std::string& content) {
    const fs::path p = path(relative);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p.string();
}

std::string FixtureTree::write_script(const std::string& relative, const std::string& content) {
    std::string p = write(relative, content);
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

std::string FixtureTree::make_dir(const std::string& relative) {
    fs::create_directories(path(relative));
    return path(relative);
}

void FixtureTree::set_mtime(const std::string& relative, int64_t unix_seconds) {
    struct utimbuf times {};
    times.actime = static_cast<time_t>(unix_seconds);
    times.modtime = static_cast<time_t>(unix_seconds);
    ::utime(path(relative).c_str(), &times);
}

}  // namespace corvane::scan::testing
