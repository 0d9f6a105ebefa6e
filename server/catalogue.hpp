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
};

// The maintenance scripts a new backend starts with, one or more per UI category.
const std::vector<CatalogueScript>& seed_catalogue();

// Categories and languages the dashboard and the agent's script runner know.
bool is_known_category(std::string_view category);
bool is_known_language(std::string_view language);

}  // namespace corvane::server
