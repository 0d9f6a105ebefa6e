#pragma once
// The bounds a chunked request body is read under, besides its size: a chunk's size line (size
// and extensions) is short, and the trailer section counts against what is left of the head's
// byte and field bounds. Pure: looks at the body's bytes as they arrive, before the parser does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/request_framing.hpp"

namespace corvane::http {

class ChunkedBodyScan {
  public:
    // `line_bytes`: the longest chunk size line (its line end included); `trailer_bytes` and
    // `trailer_fields`: what the trailer section may hold (its closing blank line excluded).
    ChunkedBodyScan(std::size_t line_bytes, std::size_t trailer_bytes, std::size_t trailer_fields)
        : line_bytes_(line_bytes), trailer_bytes_(trailer_bytes), trailer_fields_(trailer_fields) {}

    // The next bytes of the body, in order: a 400 when a size line runs past its bound, a 431
    // when the trailer does. Bytes past the end of the body, and a size line the parser will
    // refuse anyway, are not looked at.
    std::optional<Refusal> feed(std::string_view bytes);
    // Whether the last chunk's trailer section has ended.
    bool done() const { return state_ == State::done; }

  private:
    enum class State { size_line, data, data_end, trailer, done, unread };
    void end_of_size_line();

    std::size_t line_bytes_;
    std::size_t trailer_bytes_;
    std::size_t trailer_fields_;
    State state_ = State::size_line;
    std::size_t line_length_ = 0;  // bytes of the current line so far
    std::uint64_t size_ = 0;       // of the chunk whose size line is being read
    std::size_t size_digits_ = 0;
    bool size_ended_ = false;        // the hex digits of the size are over
    bool size_valid_ = true;         // they were all hex digits, without overflow
    std::uint64_t data_left_ = 0;    // of the chunk being read
    bool line_text_ = false;         // the current trailer line holds more than a line end
    std::size_t trailer_used_ = 0;   // bytes of the trailer section so far
    std::size_t trailer_count_ = 0;  // its fields so far
};

}  // namespace corvane::http
