#pragma once
// Where the window may go and what its pages may load: the app's own origin, the backend origin
// for fetches, and http(s) addresses handed to the default browser. Pure text functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

inline constexpr const char* kAppScheme = "corvane";
inline constexpr const char* kAppOrigin = "corvane://app";
inline constexpr const char* kStartUri = "corvane://app/index.html";

// "scheme://host[:port]" of an http or https URL, scheme and host lower-cased. Nothing when the
// URL is not http(s) or its authority holds anything but a host name, an IP literal and a port.
std::optional<std::string> http_origin(std::string_view url);

// The Content-Security-Policy of every app page; fetches may reach only the backend's origin
// ('none' when the configured backend URL is not a usable http(s) URL).
std::string content_security_policy(std::string_view backend_base_url);

// The file path inside the UI bundle that an app URI names ("index.html" for the bare origin),
// without query or fragment. Nothing for other origins and for paths that climb out ("..").
std::optional<std::string> app_asset_path(std::string_view uri);

// Documents the window's views may show: app pages and blank documents.
bool may_navigate(std::string_view uri);

// Longest address handed to the default browser.
inline constexpr std::size_t kMaxBrowserUrlBytes = 2048;

// An address that may be handed to the default browser, re-written the one way browsers read
// it: http or https (lower case), a host name or IP literal (lower case) and a port from 1 to
// 65535 (left out when it is the scheme's own), then the path, query and fragment with quotes,
// angle brackets and non-ASCII bytes %-escaped. Nothing for anything else: other schemes, user
// names, blanks, control or bidi characters, invalid UTF-8, more than kMaxBrowserUrlBytes.
std::optional<std::string> browser_url(std::string_view url);

// True when browser_url() accepts `url`.
bool is_browser_url(std::string_view url);

}  // namespace corvane::shell
