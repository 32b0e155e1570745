// Many commands at once on one real store: every write lands, none is turned away as locked,
// and key derivations do not pile up in memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/turn_queue.hpp"
#include "commands/commands.hpp"
#include "crypto/derivation_slots.hpp"
#include "records_fixture.hpp"

namespace {

namespace cmd = vantorell::commands;
namespace crypto = vantorell::crypto;

TEST(TurnQueue, LetsInAtMostItsCapacityAndEveryWaiterInTheEnd) {
    for (std::size_t capacity : {std::size_t{1}, std::size_t{3}}) {
        vantorell::TurnQueue queue(capacity);
        std::atomic<int> inside{0}, most{0}, done{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 40; ++i) {
            threads.emplace_back([&] {
                vantorell::Turn turn(queue);
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --inside;
                ++done;
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(done, 40);
        EXPECT_LE(most.load(), static_cast<int>(capacity));
        EXPECT_GE(most.load(), 1);
    }
}

TEST(TurnQueue, AdmitsInArrivalOrder) {
    vantorell::TurnQueue queue(1);
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> threads;
    {
        vantorell::Turn first(queue);  // everyone below queues behind this one
        for (int i = 0; i < 10; ++i) {
            threads.emplace_back([&, i] {
                vantorell::Turn turn(queue);
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            });
            // Let each waiter take its ticket before the next one starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Each derivation holds 19 MiB while it runs: far more calls than cores must not mean far more
// derivations at once.
TEST(StoreLoad, ConcurrentDerivationsStayWithinTheCoreCount) {
    testing_support::TestApp app;
    records_fixture::prepare_store(app);
    const long before = peak_resident_kib();
    const std::size_t slots = crypto::derivation_slot_count();
    const std::size_t calls = std::max<std::size_t>(48, slots * 4);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < calls; ++i)
        threads.emplace_back([&, i] {
            if (!cmd::hash_password(app, "password number " + std::to_string(i))) ++failures;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    const long grown_mib = (peak_resident_kib() - before) / 1024;
    std::printf("%zu concurrent derivations, %zu slots: peak memory grew by %ld MiB\n", calls, slots, grown_mib);
    EXPECT_LE(grown_mib, static_cast<long>((slots + 2) * 20)) << "more derivations ran at once than there are slots";
}

TEST(StoreLoad, ConcurrentWritesAreNeverRefusedAsLocked) {
    testing_support::TestApp app;
    records_fixture::prepare_store(app);
    const std::string key(64, 'b');
    // Rows to update and delete while the creations run.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        auto stored = cmd::store_record(app, key, R"({"name":"seed"})");
        ASSERT_TRUE(stored) << stored.error();
        ids.push_back(nlohmann::json::parse(*stored)["id"].get<std::int64_t>());
    }

    constexpr int kCalls = 400;
    std::atomic<int> created{0};
    std::mutex errors_mutex;
    std::vector<std::string> errors;
    auto note = [&](const std::string& error) {
        std::lock_guard lock(errors_mutex);
        errors.push_back(error);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            const std::string record = R"({"name":"r)" + std::to_string(i) + R"("})";
            switch (i % 5) {
                case 0:
                case 1:
                    if (auto done = cmd::store_record(app, key, record); !done) note(done.error());
                    else ++created;
                    break;
                case 2:
                    if (auto done = cmd::update_record(app, key, ids[i % ids.size()], record); !done)
                        note(done.error());
                    break;
                case 3:
                    if (auto done = cmd::delete_record(app, 100000 + i); !done) note(done.error());
                    break;
                default:
                    if (auto done = cmd::get_local_records_for_password(app, key); !done) note(done.error());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& error : errors) ADD_FAILURE() << error;
    EXPECT_EQ(created, kCalls / 5 * 2);
    auto listed = cmd::get_local_records_for_password(app, key);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(nlohmann::json::parse(*listed)["records"].size(), ids.size() + kCalls / 5 * 2);
}

}  // namespace
