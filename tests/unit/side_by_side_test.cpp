// Jobs run side by side for one record creation: every job runs exactly once and has ended when
// the call returns, however many callers at once want more helpers than the process allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "crypto/derivation_slots.hpp"

namespace crypto = vantorell::crypto;

namespace {

// Counts the jobs running at the same moment, and the most seen.
struct Gauge {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter() {
        const int running = ++now;
        int seen = most.load();
        while (running > seen && !most.compare_exchange_weak(seen, running)) {
        }
    }
    void leave() { --now; }
};

}  // namespace

TEST(SideBySide, EveryJobRunsOnceAndHasEndedOnReturn) {
    for (const std::size_t count : {0u, 1u, 2u, 5u, 40u}) {
        std::vector<int> runs(count, 0);
        std::atomic<int> ended{0};
        std::vector<std::function<void()>> jobs;
        for (std::size_t i = 0; i < count; ++i)
            jobs.emplace_back([&, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++runs[i];
                ++ended;
            });
        crypto::run_side_by_side(jobs);
        EXPECT_EQ(ended.load(), static_cast<int>(count)) << count << " jobs";
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](int n) { return n == 1; })) << count << " jobs";
    }
}

TEST(SideBySide, ManyCallersAtOnceStayWithinTheHelpersAndStillRunEverything) {
    // Sixteen creations at once, six jobs each: far more helpers wanted than there are slots.
    constexpr int kCallers = 16;
    constexpr int kJobs = 6;
    Gauge gauge;
    std::atomic<int> ran{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            std::vector<std::function<void()>> jobs;
            for (int j = 0; j < kJobs; ++j)
                jobs.emplace_back([&] {
                    gauge.enter();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    gauge.leave();
                    ++ran;
                });
            crypto::run_side_by_side(jobs);
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(ran.load(), kCallers * kJobs);
    // Each caller runs its own jobs one at a time; besides them only the helpers run jobs.
    EXPECT_LE(gauge.most.load(), kCallers + static_cast<int>(crypto::derivation_slot_count()));
    EXPECT_GT(gauge.most.load(), 1);  // side by side, not one after another
}
