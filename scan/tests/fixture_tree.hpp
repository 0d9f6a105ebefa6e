#pragma once
// A throw-away folder tree for collector and runner tests.
#include <string>

namespace corvane::scan::testing {

class FixtureTree {
  public:
    FixtureTree();
    ~FixtureTree();
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    [[nodiscard]] const std::string& root() const { return root_; }
    // Absolute path of `relative` inside the tree.
    [[nodiscard]] std::string path(const std::string& relative) const;
    // Writes `content` to `relative`, creating folders; returns the absolute path.
    std::string write(const std::string& relative, const std::string& content);
    // Same, and makes the file executable.
    std::string write_script(const std::string& relative, const std::string& content);
    std::string make_dir(const std::string& relative);
    // Sets the modification time of `relative`.
    void set_mtime(const std::string& relative, int64_t unix_seconds);

  private:
    std::string root_;
};

}  // namespace corvane::scan::testing
