#pragma once
// What a select list may hold: a bounded number of items, each label at most once.

#include <cstddef>
#include <vector>

#include "server/rest_query.hpp"

namespace corvane::server {

// The most items one select list may name. Every table has far fewer columns; the bound keeps a
// long list of aliases from making every row of the answer that long.
inline constexpr std::size_t kMaxSelectItems = 100;

// Throws a 400 ApiError (PGRST100) when `items` is longer than kMaxSelectItems or names one
// label twice (an answer row cannot hold two values under one key).
void check_select_list(const std::vector<SelectItem>& items);

}  // namespace corvane::server
