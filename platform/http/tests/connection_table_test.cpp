#include "platform/http/connection_table.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::http {
namespace {

// A connection that records how it was told to close.
class FakeConnection : public Connection {
  public:
    explicit FakeConnection(bool busy = false, bool waiting = false)
        : busy_(busy), waiting_(waiting) {}
    bool busy() const override { return busy_; }
    bool displaceable() const override { return !busy_ || waiting_; }
    void close_if_idle() override {
        if (!busy_) closed = true;
    }
    void close() override { closed = true; }
    void displace() override {
        if (displaceable()) closed = true;
    }

    bool busy_;
    bool waiting_;  // busy, but only waiting for its client to take an answer
    bool closed = false;
};

using Fakes = std::vector<std::shared_ptr<FakeConnection>>;

std::shared_ptr<FakeConnection> admitted(ConnectionTable& table, const std::string& address,
                                         bool busy = false) {
    auto c = std::make_shared<FakeConnection>(busy);
    EXPECT_TRUE(table.admit(address, c)) << address;
    return c;
}

TEST(ConnectionTable, PastItsAddressBoundTheOldestIdleConnectionOfThatAddressYields) {
    ConnectionTable table(2, 100);
    const auto a1 = admitted(table, "10.0.0.1");
    const auto b1 = admitted(table, "10.0.0.2");
    const auto a2 = admitted(table, "10.0.0.1");
    const auto a3 = admitted(table, "10.0.0.1");
    EXPECT_TRUE(a1->closed);
    EXPECT_FALSE(a2->closed);
    EXPECT_FALSE(b1->closed);  // another address is never made to yield for this one
    EXPECT_EQ(table.size(), 3u);
}

TEST(ConnectionTable, PastTheTotalTheOldestIdleConnectionOfAnyAddressYields) {
    ConnectionTable table(100, 3);
    const auto busy = admitted(table, "10.0.0.1", true);
    const auto idle = admitted(table, "10.0.0.2");
    const auto third = admitted(table, "10.0.0.3");
    const auto fourth = admitted(table, "10.0.0.4");
    EXPECT_FALSE(busy->closed);  // being answered: skipped although oldest
    EXPECT_TRUE(idle->closed);
    EXPECT_FALSE(third->closed);
    EXPECT_EQ(table.size(), 3u);
}

// Many connections whose clients do not take their answers, from a few addresses: another
// client still gets in, while they cannot push one another out (which would have them reconnect
// and be served again without end).
TEST(ConnectionTable, PastTheTotalTheHeaviestAddressGivesUpAConnectionWaitingOnItsClient) {
    ConnectionTable table(100, 4);
    Fakes flood;
    for (const char* address : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2"}) {
        auto c = std::make_shared<FakeConnection>(true, true);
        ASSERT_TRUE(table.admit(address, c));
        flood.push_back(c);
    }
    EXPECT_FALSE(table.admit("10.0.0.2", std::make_shared<FakeConnection>()));
    const auto light = std::make_shared<FakeConnection>();
    EXPECT_TRUE(table.admit("10.0.0.3", light));  // a light address gets in...
    EXPECT_TRUE(flood[0]->closed);                // ...in place of the heaviest address's oldest
    for (std::size_t i = 1; i < flood.size(); ++i) EXPECT_FALSE(flood[i]->closed) << i;
    // An answer in the application's hands is never given up.
    ConnectionTable held(100, 2);
    const Fakes answering = {admitted(held, "10.0.0.1", true), admitted(held, "10.0.0.1", true)};
    EXPECT_FALSE(held.admit("10.0.0.3", std::make_shared<FakeConnection>()));
}

TEST(ConnectionTable, WhenEveryConnectionIsBusyTheNewcomerIsRefused) {
    struct Case {
        std::size_t per_address;
        std::size_t total;
        std::string newcomer;
    };
    for (const Case& c : {Case{2, 100, "10.0.0.1"}, Case{100, 2, "10.0.0.9"}}) {
        ConnectionTable table(c.per_address, c.total);
        const Fakes held = {admitted(table, "10.0.0.1", true), admitted(table, "10.0.0.1", true)};
        EXPECT_FALSE(table.admit(c.newcomer, std::make_shared<FakeConnection>())) << c.newcomer;
        for (const auto& h : held) EXPECT_FALSE(h->closed);
    }
}

TEST(ConnectionTable, EndedConnectionsFreeTheirPlace) {
    ConnectionTable table(1, 1);
    auto first = admitted(table, "10.0.0.1", true);
    first.reset();  // its owner let it go
    const auto second = admitted(table, "10.0.0.1", true);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_FALSE(second->closed);
}

TEST(ConnectionTable, AStopClosesIdleConnectionsFirstThenEveryOne) {
    ConnectionTable table(10, 10);
    const auto busy = admitted(table, "10.0.0.1", true);
    const auto idle = admitted(table, "10.0.0.1");
    table.close_idle();
    EXPECT_TRUE(idle->closed);
    EXPECT_FALSE(busy->closed);
    table.close_all();
    EXPECT_TRUE(busy->closed);
    EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace corvane::http
