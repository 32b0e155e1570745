// Many commands at once on one real store: every write lands, none is turned away as locked,
// and key derivations take turns for the derivation slots.
#include <gtest/gtest.h>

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

// Runs once with one place and once with three. Forty threads each hold a Turn for about 2 ms, so
// with either capacity most of them must wait their turn.
TEST(TurnQueue, LetsInAtMostItsCapacityAndEveryWaiterInTheEnd) {
    for (std::size_t capacity : {std::size_t{1}, std::size_t{3}}) {
        vantorell::TurnQueue queue(capacity);
        // inside counts the threads holding a turn right now, most is the highest value inside
        // ever reached, and done counts the threads that finished.
        std::atomic<int> inside{0}, most{0}, done{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 40; ++i) {
            threads.emplace_back([&] {
                vantorell::Turn turn(queue);
                // now is this thread's count including itself. The loop raises most to now only
                // when now is larger, and retries when another thread changed most in between;
                // compare_exchange_weak reloads seen when it fails, and it may fail spuriously.
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // The sleep keeps the turn held long enough for the other threads to pile up, so
                // the capacity bound is really put to the test.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --inside;
                ++done;
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(done, 40);
        // Once every thread has joined, the queue must show no turn held and nobody waiting; a
        // Turn left behind by an exiting thread would show here.
        EXPECT_EQ(queue.load().held, 0u);
        EXPECT_EQ(queue.load().waiting, 0u);
        // The upper bound is the property under test; the lower bound only confirms that the
        // counting ran.
        EXPECT_LE(most.load(), static_cast<int>(capacity));
        EXPECT_GE(most.load(), 1);
    }
}

// With one place, held by first, ten threads queue one after another, and releasing first must
// admit them in the order they started.
TEST(TurnQueue, AdmitsInArrivalOrder) {
    vantorell::TurnQueue queue(1);
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> threads;
    {
        vantorell::Turn first(queue);  // everyone below queues behind this one
        for (int i = 0; i < 10; ++i) {
            // i is captured by value, so each thread records its own index; everything else is
            // shared by reference.
            threads.emplace_back([&, i] {
                vantorell::Turn turn(queue);
                // order_mutex guards the shared vector that the threads append to.
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            });
            // Each waiter takes its ticket before the next one starts.
            while (queue.load().waiting != static_cast<std::size_t>(i) + 1) std::this_thread::yield();
        }
        // Still inside the block, first holds the only place, so none of the ten threads has run
        // yet.
        EXPECT_EQ(queue.load().held, 1u);
    }
    // Leaving the block destroyed first, which released its turn and let the waiters through one
    // at a time.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Each derivation holds 19 MiB and a core while it runs: far more calls than cores must queue for
// the derivation slots, and never hold more of them than there are.
TEST(StoreLoad, ConcurrentDerivationsStayWithinTheSlots) {
    testing_support::TestApp app;
    records_fixture::prepare_store(app);
    const std::size_t slots = crypto::derivation_slot_count();
    // There are at least 48 calls and at least four per slot: 8 slots give max(48, 32) = 48 calls,
    // and 16 slots give 64.
    const std::size_t calls = std::max<std::size_t>(48, slots * 4);
    std::atomic<bool> done{false};
    std::size_t most_held = 0, most_waiting = 0;
    // The watcher samples the slot load every 200 µs until done is set. Only the watcher writes
    // most_held and most_waiting, and the main thread reads them after watcher.join(), so plain
    // size_t is enough.
    std::thread watcher([&] {
        while (!done) {
            const auto load = crypto::derivation_slots().load();
            most_held = std::max(most_held, load.held);
            most_waiting = std::max(most_waiting, load.waiting);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < calls; ++i)
        threads.emplace_back([&, i] {
            // Each thread derives from a distinct password; only a failed result counts, and the
            // hash itself is not checked.
            if (!cmd::hash_password(app, "password number " + std::to_string(i))) ++failures;
        });
    for (auto& thread : threads) thread.join();
    // done is set only after every derivation has returned, so the watcher sampled the whole run.
    done = true;
    watcher.join();
    EXPECT_EQ(failures, 0);
    std::printf("%zu concurrent derivations, %zu slots: at most %zu held and %zu waiting at once\n", calls, slots,
                most_held, most_waiting);
    // This is equality and not just a bound: the watcher must have seen every slot held at once,
    // and never more than that.
    EXPECT_EQ(most_held, slots) << "the derivations did not use every slot, or used more";
    EXPECT_GT(most_waiting, 0u) << "the derivations did not wait for a slot";
    // Checked after every thread has joined, when no derivation should still hold a slot.
    EXPECT_EQ(crypto::derivation_slots().load().held, 0u) << "a slot was kept after its derivation";
}

TEST(StoreLoad, ConcurrentWritesAreNeverRefusedAsLocked) {
    testing_support::TestApp app;
    records_fixture::prepare_store(app);
    // The same 64-character key is used for every store, update and list call.
    const std::string key(64, 'b');
    // Rows to update and delete while the creations run.
    std::vector<std::int64_t> ids;
    // Four seed records are created before any thread starts; their ids are read from the "id"
    // member of each JSON answer.
    for (int i = 0; i < 4; ++i) {
        auto stored = cmd::store_record(app, key, R"({"name":"seed"})");
        ASSERT_TRUE(stored) << stored.error();
        ids.push_back(nlohmann::json::parse(*stored)["id"].get<std::int64_t>());
    }

    // The 400 calls are split by i % 5: two fifths store, one fifth updates, one fifth deletes and
    // one fifth lists, giving 160 creations and 80 of each other kind.
    constexpr int kCalls = 400;
    std::atomic<int> created{0};
    std::mutex errors_mutex;
    std::vector<std::string> errors;
    // Error texts from any thread are gathered under a mutex and turned into failures after the
    // join.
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
                    // Updates cycle over the four seed ids by i % 4, so several threads update the
                    // same row at once.
                    if (auto done = cmd::update_record(app, key, ids[i % ids.size()], record); !done)
                        note(done.error());
                    break;
                case 3:
                    // Deletes aim at ids from 100000 + i upward, not at the seeds, and each call
                    // must still succeed; the final count relies on no seed row being removed.
                    if (auto done = cmd::delete_record(app, 100000 + i); !done) note(done.error());
                    break;
                default:
                    // Lists run while the writes go on, and any error they return, a locked store
                    // included, is noted.
                    if (auto done = cmd::get_local_records_for_password(app, key); !done) note(done.error());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Each gathered error becomes its own failure, so a refusal shows its full text.
    for (const auto& error : errors) ADD_FAILURE() << error;
    // kCalls / 5 * 2 = 400 / 5 * 2 = 160 successful creations.
    EXPECT_EQ(created, kCalls / 5 * 2);
    auto listed = cmd::get_local_records_for_password(app, key);
    ASSERT_TRUE(listed) << listed.error();
    // The 4 seeds plus 160 creations give 164 records; updates keep their rows and no delete
    // removed a listed one.
    EXPECT_EQ(nlohmann::json::parse(*listed)["records"].size(), ids.size() + kCalls / 5 * 2);
}

}  // namespace
