#include "platform/unique_handle.hpp"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::platform {
namespace {

// A fake OS: handles are small numbers, closing one records it.
std::vector<int> closed;
void close_fake(int handle) { closed.push_back(handle); }
// Like a kernel call that answers -1 as well as 0 for "no handle".
bool no_fake(int handle) { return handle == 0 || handle == -1; }

using Fake = UniqueHandle<int, &close_fake, &no_fake>;

class UniqueHandleTest : public ::testing::Test {
  protected:
    void SetUp() override { closed.clear(); }
};

TEST_F(UniqueHandleTest, ClosesItsHandleOnceAtItsEnd) {
    {
        Fake h(7);
        EXPECT_TRUE(h);
        EXPECT_EQ(h.get(), 7);
    }
    EXPECT_EQ(closed, std::vector<int>{7});
}

TEST_F(UniqueHandleTest, NoHandleIsNeverClosed) {
    for (const int none : {0, -1}) {
        Fake h(none);
        EXPECT_FALSE(h) << none;
        EXPECT_EQ(h.get(), 0) << none;
    }
    { Fake h; }
    EXPECT_TRUE(closed.empty());
}

TEST_F(UniqueHandleTest, ResetClosesTheOldHandleAndKeepsTheNew) {
    Fake h(1);
    h.reset(2);
    EXPECT_EQ(closed, std::vector<int>{1});
    h.reset(-1);  // "no handle": holds nothing afterwards
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
    EXPECT_FALSE(h);
    h.reset();
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
}

TEST_F(UniqueHandleTest, ReleaseGivesTheHandleUpUnclosed) {
    int raw = 0;
    {
        Fake h(5);
        raw = h.release();
        EXPECT_FALSE(h);
    }
    EXPECT_EQ(raw, 5);
    EXPECT_TRUE(closed.empty());
}

TEST_F(UniqueHandleTest, MovingPassesOwnershipSoTheHandleClosesOnce) {
    {
        Fake a(3);
        Fake b(std::move(a));
        EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(b.get(), 3);
        Fake c(4);
        c = std::move(b);  // 4 closes now, 3 moves on
        EXPECT_EQ(closed, std::vector<int>{4});
        Fake& same = c;
        c = std::move(same);  // moving onto itself keeps the handle
        EXPECT_EQ(c.get(), 3);
        std::vector<Fake> owners;
        owners.push_back(std::move(c));
        owners.emplace_back(9);
    }
    EXPECT_EQ(closed, (std::vector<int>{4, 3, 9}));
}

// The default: zero is "no handle" (null pointers for pointer handles).
int pointer_closes = 0;
void close_pointer(const char*) { ++pointer_closes; }

TEST_F(UniqueHandleTest, ZeroIsNoHandleByDefault) {
    static const char text[] = "x";
    {
        UniqueHandle<const char*, &close_pointer> none(nullptr);
        UniqueHandle<const char*, &close_pointer> some(text);
        EXPECT_FALSE(none);
        EXPECT_TRUE(some);
    }
    EXPECT_EQ(pointer_closes, 1);
}

static_assert(!std::is_copy_constructible_v<Fake> && !std::is_copy_assignable_v<Fake>);
static_assert(std::is_nothrow_move_constructible_v<Fake>);
static_assert(!std::is_convertible_v<Fake, bool>, "explicit bool only");

}  // namespace
}  // namespace corvane::platform
