#include "agent/ui_server/page_access.hpp"

#include <gtest/gtest.h>

namespace corvane::ui_server {
namespace {

TEST(PageAccess, SecretAndPageAddress) {
    unsigned char bytes[32];
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(i * 8 + 1);
    const std::string secret = hex_secret(bytes);
    EXPECT_EQ(secret.substr(0, 8), "01091119");
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(page_url(5000, secret), "http://127.0.0.1:5000/?token=" + secret);
    EXPECT_EQ(parse_session_body(R"({"token":"abc"})"), "abc");
    for (const char* body : {R"({"token":5})", "{}", "[]", "x", R"({"token":[[["a"]]]})"}) {
        EXPECT_EQ(parse_session_body(body), "") << body;
    }
    EXPECT_NE(stale_page_html().find(kStalePageText), std::string::npos);
    // The stale page is the app's: French, never offered for translation, its dark colours.
    for (const char* part : {"lang=\"fr\" translate=\"no\"", "notranslate", "#0a0a0a"}) {
        EXPECT_NE(stale_page_html().find(part), std::string::npos) << part;
    }
}

TEST(PageAccess, PageCookieIsNamedByPortAndReadOnlyWhenUnambiguous) {
    EXPECT_EQ(page_cookie_header(5000, "abc"),
              "corvane_page_5000=abc; Path=/; HttpOnly; SameSite=Strict");
    const std::string name = page_cookie_name(5000);
    struct Case {
        const char* header;
        const char* value;
    };
    const Case cases[] = {
        {"corvane_page_5000=abc", "abc"},
        {"a=1; corvane_page_5000=abc; b=2", "abc"},
        {"a=1;corvane_page_5000=abc", "abc"},
        {"corvane_page_50000=abc", ""},
        {"xcorvane_page_5000=abc", ""},
        {"corvane_page_5000=abc; corvane_page_5000=def", ""},
        {"corvane_page_5000", ""},
        {"", ""},
        {"corvane_page_5000=", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cookie_value(c.header, name), c.value) << c.header;
}

TEST(PageAccess, SecurityHeadersNameTheBackendOnly) {
    const auto headers = security_headers("http://127.0.0.1:54321/");
    auto find = [&](const std::string& name) {
        for (const auto& [n, v] : headers) {
            if (n == name) return v;
        }
        return std::string();
    };
    EXPECT_NE(find("Content-Security-Policy").find("connect-src 'self' http://127.0.0.1:54321;"),
              std::string::npos);
    EXPECT_NE(server_content_security_policy("not a url").find("connect-src 'self';"),
              std::string::npos);
    EXPECT_NE(find("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(find("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(find("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(find("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace corvane::ui_server
