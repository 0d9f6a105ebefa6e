#pragma once
// Parsing JSON that comes from outside the process: malformed text, nesting deeper than a
// fixed limit and duplicate keys are refused, so nothing later (rendering, copying, storing)
// recurses over an unbounded depth. Header-only so the agent and the reference backend share it.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::platform {

// No answer or request of this product nests anywhere near this deep.
inline constexpr std::size_t kMaxJsonDepth = 64;

// A key given twice in one object is refused: readers would disagree on which one counts.
enum class JsonError { none, malformed, too_deep, duplicate_key };

template <class Json>
struct BoundedJson {
    Json value;  // discarded unless `error` is none
    JsonError error = JsonError::none;
    [[nodiscard]] bool ok() const { return error == JsonError::none; }
};

namespace detail {

template <class Object>
concept AppendableObject = requires {
    typename Object::Container;
};

// Builds the value in one pass without recursion: refuses nesting deeper than the limit and a
// key given twice in one object. Each object has a hash set of its keys beside it, so an
// insertion never scans the earlier keys (an insertion-ordered object would otherwise look
// every key up again: quadratic in the number of keys).
template <class Json>
class LinearBuilder {
  public:
    explicit LinearBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    JsonError error() const { return error_; }
    Json take() { return std::move(root_); }

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(Json(v)) != nullptr; }
    bool number_integer(typename Json::number_integer_t v) { return put(Json(v)) != nullptr; }
    bool number_unsigned(typename Json::number_unsigned_t v) { return put(Json(v)) != nullptr; }
    bool number_float(typename Json::number_float_t v, const typename Json::string_t&) {
        return put(Json(v)) != nullptr;
    }
    bool string(typename Json::string_t& v) { return put(Json(std::move(v))) != nullptr; }
    bool binary(typename Json::binary_t&) { return refuse(JsonError::malformed); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(typename Json::string_t& k) {
        if (!keys_.back().insert(k).second) return refuse(JsonError::duplicate_key);
        key_ = std::move(k);
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return refuse(JsonError::malformed);
    }

  private:
    bool refuse(JsonError why) {
        if (error_ == JsonError::none) error_ = why;
        return false;
    }

    // Adds `value` to the innermost open container (or makes it the root) and returns where it
    // now lives. Containers above it are not touched until it is closed, so that address holds.
    Json* put(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.template get_ref<typename Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        using Object = typename Json::object_t;
        auto& members = parent.template get_ref<Object&>();
        if constexpr (AppendableObject<Object>) {
            // The key is known to be new: append without the object's own lookup.
            auto& list = static_cast<typename Object::Container&>(members);
            list.emplace_back(std::move(key_), std::move(value));
            return &list.back().second;
        } else {
            return &members.emplace(std::move(key_), std::move(value)).first->second;
        }
    }

    bool open(typename Json::value_t type) {
        if (open_.size() >= max_depth_) return refuse(JsonError::too_deep);
        Json* container = put(Json(type));
        open_.push_back(container);
        if (type == Json::value_t::object) keys_.emplace_back();
        return true;
    }

    bool close() {
        if (open_.back()->is_object()) keys_.pop_back();
        open_.pop_back();
        return true;
    }

    std::size_t max_depth_;
    Json root_;
    std::vector<Json*> open_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::string key_;
    JsonError error_ = JsonError::none;
};

}  // namespace detail

// Parses `text` as one JSON document (only whitespace around it; a byte-order mark is not
// whitespace) with at most `max_depth` nested arrays/objects and no key twice in one object.
// Linear in the size of the text, whatever the number of keys.
template <class Json = nlohmann::json>
BoundedJson<Json> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
    BoundedJson<Json> out;
    detail::LinearBuilder<Json> builder(max_depth);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        out.error = JsonError::malformed;
    } else if (!Json::sax_parse(text, &builder)) {
        out.error = builder.error() == JsonError::none ? JsonError::malformed : builder.error();
    }
    out.value = out.ok() ? builder.take() : Json(Json::value_t::discarded);
    return out;
}

}  // namespace corvane::platform
