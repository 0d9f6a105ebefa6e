// Version-4 UUIDs from the OS's cryptographic random source (fill_random, one twin per OS).
#include "platform/random.hpp"

namespace corvane::platform {

std::string format_uuid_v4(std::array<uint8_t, 16> b) {
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[b[i] >> 4]);
        s.push_back(kHex[b[i] & 0x0F]);
    }
    return s;
}

std::string random_uuid_v4() {
    std::array<uint8_t, 16> bytes{};
    fill_random(bytes);
    return format_uuid_v4(bytes);
}

}  // namespace corvane::platform
