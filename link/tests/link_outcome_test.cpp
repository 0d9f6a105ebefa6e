// The link's state after a heartbeat, by outcome.
#include "link/link_outcome.hpp"

#include <gtest/gtest.h>

namespace corvane::backend {
namespace {

using state::LinkState;

TEST(HeartbeatLinkStatus, EachOutcomeGivesItsStateAndReason) {
    const BackendConfig config{"https://support:pa55word@backend.test", "eyJ.secret-key.sig", ""};
    struct Case {
        const char* name;
        HttpOutcome outcome;
        LinkState state;
        std::string error;
    };
    const Case cases[] = {
        {"2xx read whole", HttpResponse(201, "", ""), LinkState::Connected, ""},
        {"200 with a body", HttpResponse(200, "application/json", "{}"), LinkState::Connected, ""},
        {"2xx whose body broke off", HttpResponse(200, "", std::nullopt), LinkState::Offline,
         "Réponse du serveur interrompue"},
        {"refused key, PostgREST error body",
         HttpResponse(401, "application/json",
                      R"({"code":"PGRST301","message":"JWT is malformed","details":null})"),
         LinkState::Offline, "Rapport refusé par le serveur (HTTP 401) : JWT is malformed"},
        {"error without a body", HttpResponse(503, "", ""), LinkState::Offline,
         "Rapport refusé par le serveur (HTTP 503)"},
        {"error body cut off", HttpResponse(502, "", std::nullopt), LinkState::Offline,
         "Rapport refusé par le serveur (HTTP 502)"},
        {"plain text error, controls escaped", HttpResponse(500, "text/plain", "boom\r\nforged"),
         LinkState::Offline, "Rapport refusé par le serveur (HTTP 500) : boom\\r\\nforged"},
        {"redirect", HttpResponse(302, "", "moved"), LinkState::Offline,
         "Rapport refusé par le serveur (HTTP 302) : moved"},
        {"no answer", TransportFailure{"Could not connect to server"}, LinkState::Offline,
         "Serveur injoignable : Could not connect to server"},
        // A backend or proxy that echoes the key or the URL's password never shows them.
        {"echoed key", HttpResponse(403, "", R"({"message":"bad key eyJ.secret-key.sig"})"),
         LinkState::Offline, "Rapport refusé par le serveur (HTTP 403) : bad key ***"},
        {"echoed password", TransportFailure{"proxy said pa55word"}, LinkState::Offline,
         "Serveur injoignable : proxy said ***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const state::LinkStatus status = heartbeat_link_status(c.outcome, config);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.error, c.error);
    }
}

TEST(HeartbeatLinkStatus, ALongReasonIsCutAndStillHidesTheKey) {
    const BackendConfig config{"http://backend.test", "k3y-value", ""};
    const std::string body = "k3y-value " + std::string(5000, 'x');
    const state::LinkStatus status = heartbeat_link_status(HttpResponse(500, "", body), config);
    EXPECT_EQ(status.error.find("k3y-value"), std::string::npos);
    EXPECT_LT(status.error.size(), kLinkErrorDetailBytes + 120);
    EXPECT_NE(status.error.find("[... cut:"), std::string::npos) << status.error;
}

TEST(HeartbeatLinkStatus, ShortOrEmptySecretsHideNothing) {
    EXPECT_EQ(without_secrets("a b", BackendConfig{"http://h", "", ""}), "a b");
    EXPECT_EQ(without_secrets("a b", BackendConfig{"http://u:b@h", "a", ""}), "a b");
}

}  // namespace
}  // namespace corvane::backend
