#include "diagnostics/health_score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace corvane::diagnostics {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

SystemMetrics metrics_with(float cpu, float memory, const std::vector<float>& disk_percents) {
    SystemMetrics m;
    m.cpu_usage = cpu;
    m.memory_percent = memory;
    char letter = 'C';
    for (const float p : disk_percents) {
        DiskInfo d;
        d.mount_point = std::string(1, letter++) + ":\\";
        d.percent = p;
        m.disks.push_back(d);
    }
    return m;
}

struct Case {
    const char* what;
    float cpu, memory;
    std::vector<float> disks;
    int score;
    const char* status;
    std::vector<std::string> issues;
};

TEST(HealthScore, ScoreStatusAndIssues) {
    const std::string cpu = "CPU élevé";
    const std::string mem = "Mémoire faible";
    const auto disk = [](char l) { return std::string("Disque ") + l + ":\\ plein"; };
    const Case cases[] = {
        {"nothing", 10, 40, {20, 50}, 100, "online", {}},
        {"processor only", 95, 40, {}, 85, "online", {cpu}},
        {"memory only", 10, 90, {}, 80, "online", {mem}},
        {"one full disk", 10, 40, {20, 95}, 75, "warning", {disk('D')}},
        {"processor and memory", 95, 90, {}, 65, "warning", {cpu, mem}},
        {"processor and one disk", 95, 40, {99}, 60, "warning", {cpu, disk('C')}},
        {"memory and one disk", 10, 86, {91}, 55, "warning", {mem, disk('C')}},
        {"two full disks", 10, 40, {91, 92}, 50, "warning", {disk('C'), disk('D')}},
        {"processor, memory, one disk", 81, 86, {91}, 40, "critical", {cpu, mem, disk('C')}},
        {"processor and two disks", 81, 40, {91, 100}, 35, "critical", {cpu, disk('C'), disk('D')}},
        {"four full disks",
         0,
         0,
         {91, 91, 91, 91},
         0,
         "critical",
         {disk('C'), disk('D'), disk('E'), disk('F')}},
        {"processor, memory, three disks",
         81,
         86,
         {91, 91, 91},
         0,
         "critical",
         {cpu, mem, disk('C'), disk('D'), disk('E')}},
        {"five full disks floor at 0",
         0,
         0,
         {91, 95, 99, 100, 93},
         0,
         "critical",
         {disk('C'), disk('D'), disk('E'), disk('F'), disk('G')}},
        {"exactly at every threshold", 80, 85, {90}, 100, "online", {}},
        {"just above the processor threshold", 80.01f, 0, {}, 85, "online", {cpu}},
        {"just above the memory threshold", 0, 85.0001f, {}, 80, "online", {mem}},
        {"just above the disk threshold", 0, 0, {90.00001f}, 75, "warning", {disk('C')}},
        {"not a number passes", kNaN, kNaN, {kNaN}, 100, "online", {}},
        {"infinity fails", std::numeric_limits<float>::infinity(), 0, {}, 85, "online", {cpu}},
        {"empty disk list", 0, 0, {}, 100, "online", {}},
        {"three full disks", 0, 0, {91, 91, 91}, 25, "critical", {disk('C'), disk('D'), disk('E')}},
        {"memory and two disks: 30", 0, 90, {91, 91}, 30, "critical", {mem, disk('C'), disk('D')}},
    };
    for (const auto& c : cases) {
        const HealthScore h = compute_health_score(metrics_with(c.cpu, c.memory, c.disks));
        EXPECT_EQ(h.score, c.score) << c.what;
        EXPECT_EQ(h.status, c.status) << c.what;
        EXPECT_EQ(h.issues, c.issues) << c.what;
    }
}

TEST(HealthScore, StatusBoundaries) {
    // 80 is online, 79 and 50 warning, 49 critical: reach them through the penalties.
    EXPECT_EQ(compute_health_score(metrics_with(0, 86, {})).status, "online");          // 80
    EXPECT_EQ(compute_health_score(metrics_with(0, 0, {91, 91})).status, "warning");    // 50
    EXPECT_EQ(compute_health_score(metrics_with(81, 0, {91, 91})).status, "critical");  // 35
}

TEST(HealthScore, DiskTextKeepsTheMountPointAsIs) {
    SystemMetrics m;
    DiskInfo d;
    d.mount_point = "/media/My Disk/";
    d.percent = 99;
    m.disks.push_back(d);
    EXPECT_EQ(compute_health_score(m).issues,
              std::vector<std::string>{"Disque /media/My Disk/ plein"});
}

TEST(HealthScore, Json) {
    EXPECT_EQ(to_json(compute_health_score(metrics_with(10, 90, {95}))).dump(),
              "{\"score\":55,\"status\":\"warning\",\"issues\":[\"Mémoire faible\","
              "\"Disque C:\\\\ plein\"]}");
    EXPECT_EQ(to_json(compute_health_score(SystemMetrics{})).dump(),
              "{\"score\":100,\"status\":\"online\",\"issues\":[]}");
}

}  // namespace
}  // namespace corvane::diagnostics
