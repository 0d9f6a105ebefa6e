#include "agent/web/web_policy.hpp"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

TEST(HttpOrigin, KeepsSchemeHostAndPortOnly) {
    struct Case {
        const char* url;
        const char* origin;  // null: not usable
    };
    const Case cases[] = {
        {"http://127.0.0.1:54321", "http://127.0.0.1:54321"},
        {"http://127.0.0.1:54321/", "http://127.0.0.1:54321"},
        {"HTTPS://Backend.Example.COM/rest/v1?x=1", "https://backend.example.com"},
        {"https://api.example.com#frag", "https://api.example.com"},
        {"http://[::1]:8080/path", "http://[::1]:8080"},
        {"ftp://example.com", nullptr},
        {"javascript:alert(1)", nullptr},
        {"http://", nullptr},
        {"http://user:pw@example.com", nullptr},
        {"http://example.com:80x", nullptr},
        // A policy separator or a second source must never get into the header.
        {"http://a.example; script-src *", nullptr},
        {"http://a.example 'unsafe-eval'", nullptr},
        {"http://[::1;]", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto origin = http_origin(c.url);
        if (c.origin) {
            ASSERT_TRUE(origin.has_value()) << c.url;
            EXPECT_EQ(*origin, c.origin) << c.url;
        } else {
            EXPECT_FALSE(origin.has_value()) << c.url << " gave " << origin.value_or("");
        }
    }
}

TEST(ContentSecurityPolicy, NamesTheBackendOriginForFetches) {
    EXPECT_EQ(content_security_policy("http://127.0.0.1:54321/"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; connect-src http://127.0.0.1:54321; object-src 'none'; "
              "base-uri 'none'; frame-ancestors 'none'");
}

TEST(ContentSecurityPolicy, UnusableBackendUrlAllowsNoFetch) {
    const std::string csp = content_security_policy("http://x; script-src 'unsafe-inline'");
    EXPECT_NE(csp.find("connect-src 'none';"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("script-src 'unsafe-inline'"), std::string::npos) << csp;
}

TEST(AppAssetPath, MapsAppUrisToBundlePaths) {
    struct Case {
        const char* uri;
        const char* path;  // null: refused
    };
    const Case cases[] = {
        {"corvane://app/index.html", "index.html"},
        {"corvane://app/", "index.html"},
        {"corvane://app", "index.html"},
        {"corvane://app/assets/index-abc.js?v=1#x", "assets/index-abc.js"},
        {"corvane://app//assets/a.css", "assets/a.css"},
        {"corvane://app/../etc/passwd", nullptr},
        {"corvane://app/assets/../../x", nullptr},
        {"corvane://app/assets/./a.js", nullptr},
        {"corvane://app/%2e%2e/x", nullptr},
        {"corvane://app/a\\..\\b", nullptr},
        {"corvane://apple/index.html", nullptr},
        {"corvane://other/index.html", nullptr},
        {"https://app/index.html", nullptr},
    };
    for (const Case& c : cases) {
        const auto path = app_asset_path(c.uri);
        if (c.path) {
            ASSERT_TRUE(path.has_value()) << c.uri;
            EXPECT_EQ(*path, c.path) << c.uri;
        } else {
            EXPECT_FALSE(path.has_value()) << c.uri << " gave " << path.value_or("");
        }
    }
}

TEST(Navigation, OnlyAppPagesAndBlankDocuments) {
    EXPECT_TRUE(may_navigate("corvane://app/index.html"));
    EXPECT_TRUE(may_navigate("about:blank"));
    EXPECT_FALSE(may_navigate("https://example.com/"));
    EXPECT_FALSE(may_navigate("file:///etc/passwd"));
    EXPECT_FALSE(may_navigate("data:text/html,<script>alert(1)</script>"));
    EXPECT_FALSE(may_navigate("corvane://evil/index.html"));
}

TEST(BrowserUrl, HttpAndHttpsWithoutBlanks) {
    EXPECT_TRUE(is_browser_url("https://releases.example.com/v2.0.1"));
    EXPECT_TRUE(is_browser_url("http://127.0.0.1:54321/releases/v2.0.0"));
    EXPECT_FALSE(is_browser_url("file:///etc/passwd"));
    EXPECT_FALSE(is_browser_url("javascript:alert(1)"));
    EXPECT_FALSE(is_browser_url("https://example.com/a b"));
    EXPECT_FALSE(is_browser_url("https://example.com/\n--help"));
    EXPECT_FALSE(is_browser_url("corvane://app/index.html"));
}

TEST(BrowserUrl, HandsTheBrowserOnlyTheRewrittenForm) {
    struct Case {
        std::string url;
        std::string handed;  // empty: refused
    };
    const std::string long_path = "https://e.example/" + std::string(kMaxBrowserUrlBytes, 'a');
    const Case cases[] = {
        {"https://releases.example.com/v2.0.1", "https://releases.example.com/v2.0.1"},
        {"HTTPS://Releases.Example.COM/V2", "https://releases.example.com/V2"},
        {"http://127.0.0.1:54321/r?x=1#top", "http://127.0.0.1:54321/r?x=1#top"},
        {"https://e.example", "https://e.example/"},
        {"https://e.example?q", "https://e.example/?q"},
        {"http://e.example:80/", "http://e.example/"},
        {"https://e.example:0443/", "https://e.example/"},
        {"http://[::1]:8080/a", "http://[::1]:8080/a"},
        {"https://e.example/a\"b<c>", "https://e.example/a%22b%3Cc%3E"},
        {"https://e.example/%41%zz", "https://e.example/%41%25zz"},
        {"https://e.example/caf\u00e9", "https://e.example/caf%C3%A9"},
        {"https://e.example/a\u202egnp.exe", ""},
        {"https://e.example/\u2066x", ""},
        {"https://e.example/a\u0085b", ""},
        {"https://e.example/a\tb", ""},
        {"https://e.example/\xff", ""},
        {"https://e.example:99999/", ""},
        {"https://e.example:0/", ""},
        {"https://e.example:/", ""},
        {"https://e.example:80x/", ""},
        {"https://user@e.example/", ""},
        {"https://-e.example/", ""},
        {"https://e..example/", ""},
        {"https:///x", ""},
        {"https://\u00e9.example/", ""},
        {"ftp://e.example/", ""},
        {"http:e.example", ""},
        {long_path, ""},
        {"https://e.example/" + std::string(kMaxBrowserUrlBytes - 40, 'a'),
         "https://e.example/" + std::string(kMaxBrowserUrlBytes - 40, 'a')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(browser_url(c.url).value_or(""), c.handed) << c.url;
    }
}

}  // namespace
}  // namespace corvane::shell
