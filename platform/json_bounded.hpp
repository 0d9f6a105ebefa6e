#pragma once
// Parsing JSON that comes from outside the process: malformed text and nesting deeper than a
// fixed limit are both refused, so nothing later (rendering, copying, storing) recurses over an
// unbounded depth. Header-only so the agent and the reference backend share it.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::platform {

// No answer or request of this product nests anywhere near this deep.
inline constexpr std::size_t kMaxJsonDepth = 64;

enum class JsonError { none, malformed, too_deep };

template <class Json>
struct BoundedJson {
    Json value;  // discarded unless `error` is none
    JsonError error = JsonError::none;
    [[nodiscard]] bool ok() const { return error == JsonError::none; }
};

namespace detail {

// A SAX pass that only measures nesting; it stops at the first level past the limit, so it costs
// no allocation and no recursion whatever the input.
template <class Json>
class DepthProbe {
public:
    explicit DepthProbe(std::size_t max_depth) : max_depth_(max_depth) {}
    bool too_deep() const { return too_deep_; }

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(typename Json::number_integer_t) { return true; }
    bool number_unsigned(typename Json::number_unsigned_t) { return true; }
    bool number_float(typename Json::number_float_t, const typename Json::string_t&) { return true; }
    bool string(typename Json::string_t&) { return true; }
    bool binary(typename Json::binary_t&) { return true; }
    bool key(typename Json::string_t&) { return true; }
    bool start_object(std::size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() { return leave(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) { return false; }

private:
    bool enter() {
        if (++depth_ > max_depth_) {
            too_deep_ = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t max_depth_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

}  // namespace detail

// Parses `text` as one JSON document (only whitespace around it; a byte-order mark is not
// whitespace) with at most `max_depth` nested arrays/objects; `comments` also lets /* */ and //
// comments through, as browsers do in their own files. Both passes are linear in the size of
// the text.
template <class Json = nlohmann::json>
BoundedJson<Json> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth,
                                     bool comments = false) {
    BoundedJson<Json> out;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        out.error = JsonError::malformed;
        out.value = Json(Json::value_t::discarded);
        return out;
    }
    detail::DepthProbe<Json> probe(max_depth);
    if (!Json::sax_parse(text, &probe, Json::input_format_t::json, true, comments)) {
        out.error = probe.too_deep() ? JsonError::too_deep : JsonError::malformed;
        out.value = Json(Json::value_t::discarded);
        return out;
    }
    out.value = Json::parse(text, nullptr, /*allow_exceptions=*/false, comments);
    if (out.value.is_discarded()) out.error = JsonError::malformed;
    return out;
}

}  // namespace corvane::platform
