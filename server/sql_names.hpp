#pragma once
// The schema's names as both stores write them into SQL.

#include <string>
#include <string_view>
#include <vector>

#include "server/schema.hpp"

namespace corvane::server {

// A table or column name as a quoted SQL identifier. Names come from the schema table only;
// quoting keeps keywords such as "type" safe.
std::string quoted(std::string_view identifier);

// The columns' quoted names, separated by ", ".
std::string column_list(const std::vector<const Column*>& columns);

}  // namespace corvane::server
