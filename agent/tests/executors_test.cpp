#include "agent/executors.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace corvane::agent {
namespace {

TEST(SerialWorker, RunsJobsOneAtATimeInPostingOrder) {
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        SerialWorker worker;
        for (int i = 0; i < 200; ++i) {
            worker.post([&, i] {
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
            });
        }
    }  // the destructor runs what was posted
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(TaskPool, RunsBlockedJobsSideBySide) {
    TaskPool pool(4);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::promise<void> second_ran;
    // The first job blocks until the second has run: only possible with two workers at once.
    pool.post([opened] { opened.wait(); });
    pool.post([&] { second_ran.set_value(); });
    second_ran.get_future().wait();
    gate.set_value();
}

TEST(TaskPool, FinishesEveryPostedJobBeforeItIsDestroyed) {
    std::atomic<int> done{0};
    {
        TaskPool pool(2);
        for (int i = 0; i < 50; ++i) pool.post([&] { ++done; });
    }
    EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace corvane::agent
