#include "platform/http/chunked_framing.hpp"

#include <algorithm>

namespace corvane::http {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void ChunkedBodyScan::end_of_size_line() {
    const bool any_digit = size_digits_ > 0;
    if (!size_valid_ || !any_digit) {
        // Refused by the parser as bad chunk framing; nothing more to bound here.
        state_ = State::unread;
    } else if (size_ == 0) {
        state_ = State::trailer;
    } else {
        data_left_ = size_;
        state_ = State::data;
    }
    line_length_ = 0;
    size_ = 0;
    size_digits_ = 0;
    size_ended_ = false;
    size_valid_ = true;
}

std::optional<Refusal> ChunkedBodyScan::feed(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        switch (state_) {
            case State::done:
            case State::unread:
                return std::nullopt;
            case State::data: {
                const auto step = static_cast<std::size_t>(
                    std::min<std::uint64_t>(data_left_, bytes.size() - at));
                at += step;
                data_left_ -= step;
                if (data_left_ == 0) state_ = State::data_end;
                break;
            }
            case State::data_end: {
                // The line end after a chunk's data; anything else there is the parser's to
                // refuse.
                const char c = bytes[at++];
                if (c == '\n') {
                    state_ = State::size_line;
                    line_length_ = 0;
                } else if (c != '\r' || ++line_length_ > 1) {
                    state_ = State::unread;
                }
                break;
            }
            case State::size_line: {
                const char c = bytes[at++];
                if (++line_length_ > line_bytes_) return Refusal{400, "Chunk extension too long"};
                if (c == '\n') {
                    end_of_size_line();
                    break;
                }
                if (size_ended_) break;
                const int digit = hex_value(c);
                if (digit < 0) {
                    size_ended_ = true;
                    if (c != ';' && c != '\r' && c != ' ' && c != '\t') size_valid_ = false;
                } else if (size_ >> 60 != 0) {
                    size_valid_ = false;
                } else {
                    size_ = size_ * 16 + static_cast<std::uint64_t>(digit);
                    ++size_digits_;
                }
                break;
            }
            case State::trailer: {
                const char c = bytes[at++];
                if (c != '\n') {
                    if (c != '\r') line_text_ = true;
                    if (++trailer_used_ > trailer_bytes_) {
                        return Refusal{431, "Request headers too large"};
                    }
                    break;
                }
                // A line of its own (not only its line end) is a field; an empty one ends the
                // trailer.
                const bool blank = !line_text_;
                line_text_ = false;
                if (blank) {
                    state_ = State::done;
                    return std::nullopt;
                }
                if (++trailer_used_ > trailer_bytes_) {
                    return Refusal{431, "Request headers too large"};
                }
                if (++trailer_count_ > trailer_fields_) {
                    return Refusal{431, "Too many request headers"};
                }
                break;
            }
        }
    }
    return std::nullopt;
}

}  // namespace corvane::http
