#include "server/select_list.hpp"

#include <string>
#include <string_view>
#include <unordered_set>

#include "server/api_error.hpp"

namespace corvane::server {

void check_select_list(const std::vector<SelectItem>& items) {
    if (items.size() > kMaxSelectItems) {
        throw ApiError(400, "PGRST100", "failed to parse select parameter",
                       "The select list has " + std::to_string(items.size()) + " items; at most " +
                           std::to_string(kMaxSelectItems) + " are allowed.");
    }
    std::unordered_set<std::string_view> labels;
    labels.reserve(items.size());
    for (const auto& item : items) {
        if (!labels.insert(item.label).second) {
            std::string shown;
            for (const char c : item.label) {
                const auto byte = static_cast<unsigned char>(c);
                shown += byte < 0x20 || byte == 0x7F ? '?' : c;
            }
            throw ApiError(400, "PGRST100", "failed to parse select parameter",
                           "The label \"" + shown + "\" is given more than once.");
        }
    }
}

}  // namespace corvane::server
