#include "agent/ui_server/peer_user.hpp"

#include <gtest/gtest.h>

namespace corvane::ui_server {
namespace {

// Rows as Linux writes them: both ends of one loopback connection (client 127.0.0.1:0xA1B2 of
// uid 1001 → server :0x1F90 of uid 1000) and the server's listening socket.
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "11 1 0 100 0 0 10 0\n"
    "   1: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 "
    "12 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:1F90 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "13 1 0 20 4 30 10 -1\n";

constexpr const char* kTable6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:C000 0000000000000000FFFF00000100007F:1F90 01 "
    "00000000:00000000 00:00000000 00000000     0        0 14 1 0 20 4 30 10 -1\n";

TEST(PeerUser, TheClientEndOfTheConnectionNamesItsOwner) {
    struct Case {
        const char* what;
        const char* table;
        std::uint16_t local;
        std::uint16_t remote;
        std::optional<unsigned> uid;
    };
    const Case cases[] = {
        {"client end, not the server's", kTable, 0xA1B2, 0x1F90, 1001u},
        {"server end read the other way", kTable, 0x1F90, 0xA1B2, 1000u},
        {"no such connection", kTable, 0xA1B3, 0x1F90, std::nullopt},
        {"only the listening row", kTable, 0x1F90, 0x0000, 1000u},
        {"IPv6 table, mapped IPv4", kTable6, 0xC000, 0x1F90, 0u},
        {"header only", "  sl  local_address rem_address\n", 1, 2, std::nullopt},
        {"short row", "h\n 0: 0100007F:0001 0100007F:0002 01\n", 1, 2, std::nullopt},
        {"uid not a number", "h\n 0: 0100007F:0001 0100007F:0002 01 0:0 0:0 0 x\n", 1, 2,
         std::nullopt},
        {"empty", "", 1, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(socket_owner_uid(c.table, c.local, c.remote), c.uid) << c.what;
    }
}

}  // namespace
}  // namespace corvane::ui_server
