#include "server/sql_names.hpp"

namespace corvane::server {

std::string quoted(std::string_view identifier) { return "\"" + std::string(identifier) + "\""; }

std::string column_list(const std::vector<const Column*>& columns) {
    std::string out;
    for (const auto* c : columns) {
        if (!out.empty()) out += ", ";
        out += quoted(c->name);
    }
    return out;
}

}  // namespace corvane::server
