#pragma once
// The public French HTML pages of the published releases.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

struct Release {
    std::string version;
    std::string notes;
    std::string published_at;  // ISO 8601 UTC
};

std::string html_escape(std::string_view text);

// The public French page of one release: its version, date and notes (one paragraph per
// line), every value escaped.
std::string release_page_html(const Release& release);

// The page for a version that was never published.
std::string release_not_found_html(std::string_view version);

}  // namespace corvane::server
