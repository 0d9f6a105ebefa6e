#include "state/link_status.hpp"

#include <gtest/gtest.h>

namespace corvane::state {
namespace {

TEST(LinkStatus, BeforeAnyHeartbeatTheLinkIsConnecting) {
    LinkStatusBoard board;
    EXPECT_EQ(board.get().state, LinkState::Connecting);
    EXPECT_EQ(to_json(board.get()).dump(), R"({"state":"connecting","error":""})");
}

TEST(LinkStatus, EachStateHasItsNameAndTrayLine) {
    struct Case {
        LinkState state;
        const char* name;
        const char* tray;
    };
    for (const Case& c : {Case{LinkState::Connecting, "connecting", "Status: Connexion…"},
                          Case{LinkState::Connected, "connected", "Status: Connecté"},
                          Case{LinkState::Offline, "offline", "Status: Hors connexion"}}) {
        EXPECT_STREQ(link_state_name(c.state), c.name);
        EXPECT_EQ(tray_status_text(c.state), c.tray);
    }
}

TEST(LinkStatus, TheBoardTellsWhenTheStatusChanges) {
    LinkStatusBoard board;
    EXPECT_TRUE(board.set({LinkState::Offline, "HTTP 401"}));
    EXPECT_FALSE(board.set({LinkState::Offline, "HTTP 401"}));
    EXPECT_TRUE(board.set({LinkState::Offline, "Serveur injoignable"}));
    EXPECT_TRUE(board.set({LinkState::Connected, ""}));
    EXPECT_FALSE(board.set({LinkState::Connected, ""}));
    EXPECT_EQ(to_json(board.get()).dump(), R"({"state":"connected","error":""})");
}

}  // namespace
}  // namespace corvane::state
