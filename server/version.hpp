#pragma once
// Release version numbers: parsing and ordering.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

// A release version: dot-separated decimal numbers ("2.0.0", "2.10"). Missing trailing parts
// count as zero, so "2.1" and "2.1.0" are the same version.
struct Version {
    std::vector<unsigned long> parts;
};

// nullopt unless the text is one to eight dot-separated runs of digits (each at most 9 digits).
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as a is older than, equal to or newer than b.
int compare_versions(const Version& a, const Version& b);

}  // namespace corvane::server
