#pragma once
// The backend's JSON type (keys kept in insertion order).

#include <nlohmann/json.hpp>

namespace corvane::server {

// Every JSON document of the backend keeps its keys in insertion order.
using Json = nlohmann::ordered_json;

}  // namespace corvane::server
