// The portable part of the system-information handle: processor rates between refreshes and the
// sampling floor, on a scripted reader and clock (the same on every OS).
#include "platform/system_info.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace corvane::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using namespace std::chrono_literals;

// Hands out scripted processor readings and counts how often they were taken.
class ScriptedReader final : public SystemReader {
  public:
    explicit ScriptedReader(std::deque<std::vector<CpuTimes>>* script, int* reads)
        : script_(script), reads_(reads) {}
    std::vector<CpuTimes> processor_times() override {
        ++*reads_;
        if (script_->empty()) return {};
        auto next = script_->front();
        if (script_->size() > 1) script_->pop_front();
        return next;
    }
    MemoryFigures memory() override { return {1000, 400}; }
    [[nodiscard]] std::vector<Volume> volumes() const override { return {}; }
    [[nodiscard]] std::optional<std::string> host_name() const override { return "h"; }
    [[nodiscard]] std::string os_version_text() const override { return "1 (2)"; }

  private:
    std::deque<std::vector<CpuTimes>>* script_;
    int* reads_;
};

struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    SystemInfo::Clock fn() {
        return [this] { return now; };
    }
};

TEST(CpuBusyPercent, BusyShareBetweenTwoReadings) {
    struct Case {
        CpuTimes before, after;
        float expected;
    };
    const Case cases[] = {
        {{0, 1000, 800}, {0, 1200, 900}, 50.0f},   // 100 of 200 ticks busy
        {{0, 1000, 800}, {0, 1400, 1100}, 25.0f},  // 100 of 400
        {{0, 1000, 800}, {0, 1000, 800}, 0.0f},    // no tick elapsed
        {{0, 1000, 800}, {0, 900, 700}, 0.0f},     // counters reset
        {{0, 1000, 800}, {0, 1100, 1100}, 0.0f},   // all idle
        {{0, 1000, 800}, {0, 1100, 700}, 100.0f},  // iowait went back: no idle at all
        {{0, 0, 0}, {0, 3, 2}, 100.0f / 3.0f},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(cpu_busy_percent(c.before, c.after), FloatEq(c.expected))
            << c.before.total << "/" << c.before.idle << " -> " << c.after.total << "/"
            << c.after.idle;
    }
}

TEST(SamplingFloor, ARefreshSoonerThanTheFloorKeepsThePreviousIntervalsFigures) {
    std::deque<std::vector<CpuTimes>> script{
        {{0, 1000, 800}, {1, 1000, 1000}},
        {{0, 1200, 900}, {1, 1100, 1075}},  // 50 %, 25 %
        {{0, 1210, 900}, {1, 1110, 1075}},  // would be 100 %, 100 % over a few milliseconds
        {{0, 1400, 1100}, {1, 1200, 1165}},
    };
    int reads = 0;
    ManualClock clock;
    SystemInfo handle(std::make_unique<ScriptedReader>(&script, &reads), clock.fn());
    EXPECT_EQ(reads, 1);
    EXPECT_THAT(handle.cpu_usages(), ElementsAre(0.0f, 0.0f));  // nothing measured yet

    clock.now += 1s;
    handle.refresh();
    EXPECT_THAT(handle.cpu_usages(), ElementsAre(50.0f, 25.0f));
    EXPECT_EQ(reads, 2);

    clock.now += 5ms;  // the UI's second command of the same refresh
    handle.refresh();
    EXPECT_THAT(handle.cpu_usages(), ElementsAre(50.0f, 25.0f));
    EXPECT_EQ(reads, 2) << "the processors were read again inside the floor";
    EXPECT_EQ(handle.total_memory(), 1000u);  // memory is read on every refresh

    // Just under the floor since the last measurement, still the same figures.
    clock.now += SystemInfo::kSamplingFloor - 5ms - 1ms;
    handle.refresh();
    EXPECT_EQ(reads, 2);

    // At the floor the processors are read again, measured since the last measurement.
    clock.now += 1ms;
    handle.refresh();
    EXPECT_EQ(reads, 3);
    EXPECT_THAT(handle.cpu_usages(), ElementsAre(100.0f, 100.0f));
}

TEST(SamplingFloor, TheSteadyClockIsTheDefault) {
    std::deque<std::vector<CpuTimes>> script{{{0, 100, 50}}};
    int reads = 0;
    SystemInfo handle(std::make_unique<ScriptedReader>(&script, &reads));
    handle.refresh();  // microseconds later: inside the floor
    EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace corvane::platform

namespace corvane::platform {
namespace {

// The system lists volumes in no set order; the first disk is C: whenever there is one.
TEST(VolumeOrder, DriveLettersFirstInOrderThenFolderMounts) {
    const auto mounts = [](std::vector<Volume> volumes) {
        sort_volumes_by_drive_letter(volumes);
        std::vector<std::string> out;
        for (const auto& v : volumes) out.push_back(v.mount_point);
        return out;
    };
    const auto vols = [](std::initializer_list<const char*> points) {
        std::vector<Volume> out;
        for (const char* p : points) out.push_back(Volume{"", p, 1, 0, false});
        return out;
    };
    const struct {
        std::vector<Volume> given;
        std::vector<std::string> sorted;
    } cases[] = {
        {vols({"E:\\", "C:\\", "D:\\"}), {"C:\\", "D:\\", "E:\\"}},
        {vols({"D:\\", "C:\\Mount\\Data\\", "c:\\"}), {"c:\\", "D:\\", "C:\\Mount\\Data\\"}},
        {vols({"Z:\\", "A:\\"}), {"A:\\", "Z:\\"}},
        {vols({"D:\\Mount\\", "C:\\Mount\\"}), {"C:\\Mount\\", "D:\\Mount\\"}},
        {vols({"/home/", "/"}), {"/", "/home/"}},
        {vols({}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(mounts(c.given), c.sorted);
}

}  // namespace
}  // namespace corvane::platform
