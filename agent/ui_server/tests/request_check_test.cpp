#include "agent/ui_server/request_check.hpp"

#include <gtest/gtest.h>

namespace corvane::ui_server {
namespace {

const ServerIdentity kServer{4321, std::string(64, 'a')};

RequestFacts bridge_post(std::string target = "/api/invoke") {
    RequestFacts r;
    r.method = "POST";
    r.target = std::move(target);
    r.host = "127.0.0.1:4321";
    r.origin = "http://127.0.0.1:4321";
    r.secret = kServer.secret;
    r.content_type = "application/json";
    r.fetch_site = "same-origin";
    r.content_length = 40;
    return r;
}

RequestFacts page_get(std::string target) {
    RequestFacts r;
    r.method = "GET";
    r.target = std::move(target);
    r.host = "127.0.0.1:4321";
    r.fetch_site = "none";
    return r;
}

TEST(RequestCheck, AcceptsTheOwnPageAndItsBridgeCalls) {
    struct Case {
        RequestFacts request;
        Route route;
        std::string asset;
    };
    RequestFacts no_origin = bridge_post("/api/events");
    no_origin.origin.reset();
    no_origin.fetch_site.reset();
    RequestFacts session = bridge_post("/api/session");
    session.secret.reset();  // the page has no secret before this call
    RequestFacts charset = bridge_post("/api/config");
    charset.content_type = "Application/JSON; charset=utf-8";
    const Case cases[] = {
        {page_get("/"), Route::Asset, "index.html"},
        {page_get("/index.html?x=1"), Route::Asset, "index.html"},
        {page_get("/assets/index-abc.js"), Route::Asset, "assets/index-abc.js"},
        {bridge_post(), Route::Invoke, ""},
        {bridge_post("/api/open-url"), Route::OpenUrl, ""},
        {no_origin, Route::Events, ""},
        {charset, Route::Config, ""},
        {session, Route::Session, ""},
    };
    for (const Case& c : cases) {
        const Verdict v = check_request(c.request, kServer);
        EXPECT_EQ(v.status, 0) << c.request.target << ": " << v.reason;
        EXPECT_EQ(v.route, c.route) << c.request.target;
        EXPECT_EQ(v.asset_path, c.asset) << c.request.target;
    }
}

TEST(RequestCheck, RefusesWhatAnotherPageOrAnotherNameCouldSend) {
    struct Case {
        std::string what;
        RequestFacts request;
        int status;
    };
    std::vector<Case> cases;
    auto with = [&](std::string what, int status, auto change, RequestFacts base = bridge_post()) {
        change(base);
        cases.push_back({std::move(what), std::move(base), status});
    };
    with("no secret", 403, [](RequestFacts& r) { r.secret.reset(); });
    with("wrong secret", 403, [](RequestFacts& r) { r.secret = std::string(64, 'b'); });
    with("secret prefix", 403, [](RequestFacts& r) { r.secret = std::string(63, 'a'); });
    with("secret longer", 403, [](RequestFacts& r) { r.secret = std::string(65, 'a'); });
    with("empty secret", 403, [](RequestFacts& r) { r.secret = ""; });
    with("no Host", 403, [](RequestFacts& r) { r.host.reset(); });
    with("rebound name", 403, [](RequestFacts& r) { r.host = "evil.example:4321"; });
    with("localhost", 403, [](RequestFacts& r) { r.host = "localhost:4321"; });
    with("Host without port", 403, [](RequestFacts& r) { r.host = "127.0.0.1"; });
    with("other port", 403, [](RequestFacts& r) { r.host = "127.0.0.1:4322"; });
    with(
        "rebound name on a page", 403, [](RequestFacts& r) { r.host = "evil.example:4321"; },
        page_get("/"));
    with("foreign origin", 403, [](RequestFacts& r) { r.origin = "http://127.0.0.1:9999"; });
    with("null origin", 403, [](RequestFacts& r) { r.origin = "null"; });
    with("https origin", 403, [](RequestFacts& r) { r.origin = "https://127.0.0.1:4321"; });
    with("cross-site fetch", 403, [](RequestFacts& r) { r.fetch_site = "cross-site"; });
    with("same-site fetch", 403, [](RequestFacts& r) { r.fetch_site = "same-site"; });
    with(
        "script tag from another site", 403, [](RequestFacts& r) { r.fetch_site = "cross-site"; },
        page_get("/assets/index.js"));
    with("form post", 403,
         [](RequestFacts& r) { r.content_type = "application/x-www-form-urlencoded"; });
    with("text/plain post", 403, [](RequestFacts& r) { r.content_type = "text/plain"; });
    with("no content type", 403, [](RequestFacts& r) { r.content_type.reset(); });
    with("json lookalike", 403, [](RequestFacts& r) { r.content_type = "application/jsonp"; });
    with("preflight", 403, [](RequestFacts& r) {
        r.method = "OPTIONS";
        r.secret.reset();
    });
    with("GET on the bridge", 405, [](RequestFacts& r) { r.method = "GET"; });
    with("oversized body", 413, [](RequestFacts& r) { r.content_length = kMaxBodyBytes + 1; });
    with("unknown route", 404, [](RequestFacts& r) { r.target = "/api/shell"; });
    with("unknown route without secret", 403, [](RequestFacts& r) {
        r.target = "/api/shell";
        r.secret.reset();
    });
    with(
        "climbing path", 404, [](RequestFacts&) {}, page_get("/assets/../../etc/passwd"));
    with(
        "encoded climb", 404, [](RequestFacts&) {}, page_get("/%2e%2e/x"));
    with(
        "absolute-form target", 400, [](RequestFacts&) {}, page_get("http://127.0.0.1:4321/"));
    with(
        "POST to a page", 405, [](RequestFacts& r) { r.method = "POST"; }, page_get("/"));
    with("token trade without Origin", 403, [](RequestFacts& r) {
        r.target = "/api/session";
        r.secret.reset();
        r.origin.reset();
    });
    with("token trade from another origin", 403, [](RequestFacts& r) {
        r.target = "/api/session";
        r.origin = "http://evil.example";
    });
    with("token trade as a form", 403, [](RequestFacts& r) {
        r.target = "/api/session";
        r.content_type = "text/plain";
    });
    with("repeated guard header", 400, [](RequestFacts& r) { r.repeated_guard_header = true; });
    with(
        "repeated guard header on a page", 400,
        [](RequestFacts& r) { r.repeated_guard_header = true; }, page_get("/"));
    for (const Case& c : cases) {
        EXPECT_EQ(check_request(c.request, kServer).status, c.status) << c.what;
    }
}

TEST(RequestCheck, AServerWithoutSecretLetsNoBridgeCallThrough) {
    RequestFacts r = bridge_post();
    r.secret = "";
    EXPECT_EQ(check_request(r, ServerIdentity{4321, ""}).status, 403);
}

TEST(RequestCheck, SameSecretComparesWholeTexts) {
    EXPECT_TRUE(same_secret("abc", "abc"));
    EXPECT_FALSE(same_secret("abc", "abd"));
    EXPECT_FALSE(same_secret("abc", "ab"));
    EXPECT_FALSE(same_secret("", "a"));
    EXPECT_FALSE(same_secret(std::string("ab\0c", 4), "ab"));
}

}  // namespace
}  // namespace corvane::ui_server
