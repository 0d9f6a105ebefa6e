#pragma once
// The text of what a program wrote on one of its output streams.
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/utf8.hpp"

namespace corvane::platform {

// `bytes` as text of at most `max_bytes`: valid UTF-8 as it is; anything else decoded from
// `legacy_code_page` when one is given (console programs write in the console's code page),
// otherwise each invalid sequence replaced by U+FFFD. A longer text is cut on a character
// boundary and says so.
BoundedText program_output_text(std::string_view bytes, size_t max_bytes,
                                std::optional<unsigned> legacy_code_page);

}  // namespace corvane::platform
