#pragma once
// The maintenance script catalogue a new backend starts with, and the known categories.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

struct CatalogueScript {
    std::string slug;
    std::string name;
    std::string description;
    std::string category;
    std::string language;
    std::string code;
    std::string os;  // "windows", "linux", or empty: any system
};

// The maintenance scripts a new backend starts with, one or more per UI category.
const std::vector<CatalogueScript>& seed_catalogue();

// The Linux equivalents of the catalogue's Windows-only quick actions (same slugs).
const std::vector<CatalogueScript>& seed_catalogue_linux();

// "windows", "linux" or empty (any system).
bool is_known_os(std::string_view os);

// Categories and languages the dashboard and the agent's script runner know.
bool is_known_category(std::string_view category);
bool is_known_language(std::string_view language);

}  // namespace corvane::server
