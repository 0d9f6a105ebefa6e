// The schedule, the process runner and the HTTP client wake their waits with std::stop_callback,
// and their stops come from other threads. When a stop runs the callback while its waiter is
// already removing it, the removal waits for the callback to finish; that wait must always end.
// (GCC 12's libstdc++ without futexes could miss the wake-up and hang here within a few hundred
// rounds; the Windows build selects the semaphore that cannot.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <thread>

namespace {

TEST(StopCallback, RemovalWhileTheCallbackRunsElsewhereAlwaysReturns) {
    std::atomic<std::stop_source*> to_stop{nullptr};
    std::atomic<bool> finished{false};
    std::atomic<long> work{0};
    // One stopper thread for all rounds: the race is between its request_stop and our removal.
    std::thread stopper([&] {
        while (!finished.load()) {
            if (std::stop_source* source = to_stop.exchange(nullptr)) source->request_stop();
        }
    });
    std::promise<void> all_rounds;
    std::future<void> rounds_done = all_rounds.get_future();
    std::thread rounds([&] {
        for (int round = 0; round < 1000; ++round) {
            std::stop_source source;
            std::atomic<bool> running{false};
            {
                // Callbacks of varied length, so that the removal finds it running and must wait.
                const std::stop_callback callback(source.get_token(), [&] {
                    running = true;
                    for (int k = 0; k < (round % 512) * 64; ++k)
                        work.fetch_add(1, std::memory_order_relaxed);
                });
                to_stop = &source;
                while (!running.load()) {
                }
            }  // removal: returns once the callback on the stopper thread is done
            while (to_stop.load() != nullptr) {
            }
        }
        all_rounds.set_value();
    });
    // The rounds take about a second; a removal that missed its wake-up never returns, and the
    // threads stuck in it cannot be joined, so the case fails and the process ends here.
    if (rounds_done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "a stop callback's removal did not return within 60 s (lost wake-up)";
        std::fflush(stdout);
        std::_Exit(1);
    }
    rounds.join();
    finished = true;
    stopper.join();
}

}  // namespace
