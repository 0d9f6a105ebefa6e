#include "server/jwt.hpp"

#include <gtest/gtest.h>

#include "server/base64url.hpp"

namespace corvane::server {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t kNow = 1'800'000'000;

Json claims(std::int64_t exp) {
    Json c;
    c["iss"] = "corvane-tessaly";
    c["role"] = "anon";
    c["iat"] = kNow - 10;
    c["exp"] = exp;
    return c;
}

std::string with_header(std::string_view header_json, const Json& body, std::string_view secret,
                        bool sign = true) {
    std::string input = base64url_encode(header_json) + "." + base64url_encode(body.dump());
    std::string signature = sign ? base64url_encode(hmac_sha256(secret, input)) : "";
    return input + "." + signature;
}

TEST(Base64Url, RoundTripsEveryTailLength) {
    const std::string bytes = std::string("\x00\xff\xfe", 3) + "hello, world";
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const auto encoded = base64url_encode(bytes.substr(0, n));
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(base64url_decode(encoded), bytes.substr(0, n)) << n;
    }
}

TEST(Base64Url, RejectsWhatIsNotStrictBase64Url) {
    for (const char* bad : {"ab+c", "ab/c", "abc=", "a", "ab c", "QR"}) {
        EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;  // "QR": stray low bits
    }
}

TEST(Jwt, AnonKeyCarriesItsClaimsAndVerifies) {
    const std::string key = make_anon_key(kSecret, kNow, 3600);
    auto result = verify_token(key, kSecret, kNow + 1);
    ASSERT_TRUE(result.ok());
    const auto& verified = result.value();
    EXPECT_EQ(verified.role, "anon");
    EXPECT_EQ(verified.claims["iss"], "corvane-tessaly");
    EXPECT_EQ(verified.claims["iat"], kNow);
    EXPECT_EQ(verified.claims["exp"], kNow + 3600);
}

TEST(Jwt, RefusesForgedExpiredAndMalformedTokens) {
    const std::string good = sign_token(claims(kNow + 100), kSecret);
    std::string tampered_payload = good;
    {
        // Same header and signature, payload re-encoded with another role.
        Json c = claims(kNow + 100);
        c["role"] = "service_role";
        const auto dot1 = good.find('.');
        const auto dot2 = good.rfind('.');
        tampered_payload =
            good.substr(0, dot1 + 1) + base64url_encode(c.dump()) + good.substr(dot2);
    }
    std::string flipped_signature = good;
    flipped_signature.back() = flipped_signature.back() == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string token;
        TokenError expected;
    };
    const Case cases[] = {
        {"other secret", sign_token(claims(kNow + 100), "another-secret-another-secret-xx"),
         TokenError::BadSignature},
        {"tampered payload", tampered_payload, TokenError::BadSignature},
        {"flipped signature", flipped_signature, TokenError::BadSignature},
        {"alg none unsigned",
         with_header(R"({"alg":"none","typ":"JWT"})", claims(kNow + 100), kSecret, false),
         TokenError::UnsupportedAlg},
        {"alg none signed", with_header(R"({"alg":"none"})", claims(kNow + 100), kSecret),
         TokenError::UnsupportedAlg},
        {"alg HS512", with_header(R"({"alg":"HS512"})", claims(kNow + 100), kSecret),
         TokenError::UnsupportedAlg},
        {"no alg", with_header(R"({"typ":"JWT"})", claims(kNow + 100), kSecret),
         TokenError::UnsupportedAlg},
        {"expired", sign_token(claims(kNow - 1), kSecret), TokenError::Expired},
        {"expires now", sign_token(claims(kNow), kSecret), TokenError::Expired},
        {"no exp", sign_token(Json{{"role", "anon"}}, kSecret), TokenError::BadClaims},
        {"no role", sign_token(Json{{"exp", kNow + 100}}, kSecret), TokenError::BadClaims},
        {"not yet valid",
         sign_token(Json{{"role", "anon"}, {"exp", kNow + 100}, {"nbf", kNow + 50}}, kSecret),
         TokenError::NotYetValid},
        {"two segments", good.substr(0, good.rfind('.')), TokenError::Malformed},
        {"four segments", good + ".x", TokenError::Malformed},
        {"empty", "", TokenError::Malformed},
        {"header not json", base64url_encode("nope") + ".e30.sig", TokenError::Malformed},
    };
    for (const auto& c : cases) {
        auto result = verify_token(c.token, kSecret, kNow);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
}

TEST(Jwt, ErrorDescriptionsNeverEchoTheToken) {
    for (auto e : {TokenError::Malformed, TokenError::UnsupportedAlg, TokenError::BadSignature,
                   TokenError::Expired, TokenError::NotYetValid, TokenError::BadClaims}) {
        const std::string text = describe(e);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("eyJ"), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane::server
