/*
 * Checks how work is handed to other threads and how its outcome comes back to the main context.
 * The tests start work with Background::run or a Pool, then turn the GLib main context themselves,
 * since a delivery arrives only while that context runs. Jobs without a delivery are awaited with
 * waitUntilIdle() instead. Variables captured by reference live on the test's stack, so each test
 * waits for its jobs before it reads them or returns.
 */
#include "Platform/Background.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "Platform/Error.h"
#include "Platform/MainThread.h"
#include "Platform/ScopeExit.h"

namespace quorvel {
namespace {

// Turns the main context until `done` says so.
template <typename Done>
void iterateUntil(Done done)
{
    // The condition is tested first, so a delivery that has already been made does not leave the
    // loop blocked.
    while (!done()) {
        // TRUE makes the call sleep until a source is ready, so the loop does not spin. A delivery
        // that never comes leaves the test hanging here; there is no time limit.
        g_main_context_iteration(nullptr, TRUE);
    }
}

// Set when the delivery that holds it is released: by then the delivery was either made or dropped.
struct Released
{
    explicit Released(bool &flag)
        : flag(flag)
    {}

    ~Released() { flag = true; }

    // Refers to the test's own variable, which must outlive the last copy of the delivery.
    bool &flag;
};

TEST(BackgroundTest, TheWorkRunsOnAWorkerAndItsOutcomeOnTheMainContextAfterTheCallReturns)
{
    ASSERT_TRUE(isMainThread());
    // Written on the worker thread, so it is read only after the delivery has come back.
    std::optional<std::thread::id> worker;
    std::optional<int> delivered;
    bool deliveredOnMainThread = false;
    Background::run(
        [&worker] {
            worker = std::this_thread::get_id();
            return 42;
        },
        {},
        [&](Background::Outcome<int> outcome) {
            deliveredOnMainThread = isMainThread();
            delivered = outcome.value();
        });
    EXPECT_FALSE(delivered); // never inline
    iterateUntil([&] { return delivered.has_value(); });
    EXPECT_EQ(*delivered, 42);
    EXPECT_TRUE(deliveredOnMainThread);
    ASSERT_TRUE(worker);
    EXPECT_NE(*worker, std::this_thread::get_id());
}

TEST(BackgroundTest, AGoneOwnerOrACancelledTokenGetsNothing)
{
    struct Case
    {
        const char *name;
        // A function and not a finished Recipient, because the tokens have to come from the owner,
        // pointer and token that the loop makes afresh for each case.
        std::function<Background::Recipient(std::optional<Liveness> &, std::shared_ptr<int> &, CancellationToken &)>
            recipient;
        bool delivered;
    };

    const std::vector<Case> cases = {
        {"owner ended", [](auto &owner, auto &, auto &) { return Background::Recipient{.owner = owner->token()}; },
         false},
        {"weak owner gone", [](auto &, auto &shared, auto &) { return Background::Recipient{.weakOwner = shared}; },
         false},
        {"cancelled", [](auto &, auto &, auto &token) { return Background::Recipient{.cancellation = token}; }, false},
        {"all still there",
         [](auto &owner, auto &shared, auto &token) {
             return Background::Recipient{.owner = owner->token(), .weakOwner = shared, .cancellation = token};
         },
         true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Held in an optional so that reset() can end the owner at a chosen moment, while the
        // recipient already holds its token.
        std::optional<Liveness> owner(std::in_place);
        auto shared = std::make_shared<int>(0);
        CancellationToken token;
        const auto recipient = testCase.recipient(owner, shared, token);
        // The work waits until the owner is gone, so only the check at delivery can tell.
        std::mutex mutex;
        std::condition_variable changed;
        bool mayFinish = false;
        bool delivered = false;
        bool released = false;
        Background::run(
            [&] {
                // The predicate covers both orders: if mayFinish is set before the worker gets
                // here, wait() returns at once and the earlier notification is not missed.
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return mayFinish; });
            },
            recipient,
            [&delivered, held = std::make_shared<Released>(released)](Background::Outcome<void>) { delivered = true; });
        // All three are ended, but each refusing recipient names just one of them. That one
        // condition alone must therefore be enough to stop the delivery.
        if (!testCase.delivered) {
            owner.reset();
            shared.reset();
            token.cancel();
        }
        {
            // The flag changes under the mutex, so the change cannot fall between the worker's
            // test of the predicate and its going to sleep.
            const std::lock_guard lock(mutex);
            mayFinish = true;
        }
        changed.notify_all();
        // Waits for the release and not for the delivery: in three of the four cases `delivered`
        // stays false, and waiting for it would never end.
        iterateUntil([&] { return released; });
        EXPECT_EQ(delivered, testCase.delivered);
    }
}

TEST(BackgroundTest, AJobsExceptionIsDeliveredAsItsOutcome)
{
    std::optional<Background::Outcome<std::string>> delivered;
    // The lambda only throws, so its return type is written out. It would otherwise be deduced as
    // void and not fit the Outcome<std::string> of the delivery.
    Background::run([]() -> std::string { throw Error("QuorvelApp.Test", 7, "The job failed."); }, {},
                    [&](Background::Outcome<std::string> outcome) { delivered = std::move(outcome); });
    iterateUntil([&] { return delivered.has_value(); });
    EXPECT_FALSE(delivered->succeeded());
    try {
        // The job's exception travels inside the outcome and is thrown again here, on the
        // receiving side, with its code intact.
        delivered->value();
        ADD_FAILURE() << "the failure was not thrown again";
    } catch (const Error &error) {
        EXPECT_EQ(error.code(), 7);
    }

    // A job without delivery that throws does not end the process.
    std::atomic<bool> ran{false};
    Background::Pool pool(1);
    pool.run([&] {
        ran = true;
        throw std::runtime_error("nobody listens");
    });
    pool.waitUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(BackgroundTest, ABoundedPoolNeverRunsMoreThanItsLimitAndStartsTheFirstJobsFirst)
{
    constexpr std::size_t limit = 3;
    Background::Pool pool(limit);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    std::size_t mostAtOnce = 0;
    bool released = false;
    std::vector<int> started;
    for (int job = 0; job < 12; ++job) {
        // `job` is captured by value because the loop variable moves on while the jobs still wait
        // in the queue.
        pool.run([&, job] {
            std::unique_lock lock(mutex);
            started.push_back(job);
            mostAtOnce = std::max(mostAtOnce, ++running);
            // Wakes the test, which waits on the same condition variable for the count to reach
            // the limit.
            changed.notify_all();
            // Waiting gives up the mutex, so the next job can get in and be counted while this one
            // still occupies its worker.
            changed.wait(lock, [&] { return released; });
            --running;
        });
    }
    {
        // The first `limit` jobs run and hold their workers; the others wait in the queue.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == limit; });
        // Three workers may take the mutex in any order, for example 1, 0, 2, so only the set of
        // started jobs is compared.
        auto first = started;
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (std::vector<int>{0, 1, 2}));
        released = true;
    }
    changed.notify_all();
    // Once the pool is idle the counters can be read without the mutex, and no job refers to these
    // locals any longer.
    pool.waitUntilIdle();
    EXPECT_EQ(mostAtOnce, limit);
    EXPECT_EQ(started.size(), 12u);
}

TEST(BackgroundTest, OneWorkerDeliversInTheOrderTheJobsWereGiven)
{
    // With a single worker the jobs finish in the order given, so a change of order could only
    // come from the delivery.
    Background::Pool pool(1);
    std::vector<int> delivered;
    for (int job = 0; job < 20; ++job) {
        pool.run([job] { return job; }, {},
                 [&delivered](Background::Outcome<int> outcome) { delivered.push_back(outcome.value()); });
    }
    iterateUntil([&] { return delivered.size() == 20; });
    for (int job = 0; job < 20; ++job) {
        EXPECT_EQ(delivered[job], job);
    }
}

TEST(BackgroundTest, WithoutAThreadTheJobRunsOnTheCallerAndIsStillDeliveredLater)
{
    Background::testing::failThreadStarts(true);
    // Restores the process-wide switch on each way out, including the early return of a failed
    // ASSERT, so that later tests get threads again.
    const ScopeExit restore([] { Background::testing::failThreadStarts(false); });
    std::optional<std::thread::id> worker;
    bool delivered = false;
    Background::run([&] { worker = std::this_thread::get_id(); }, {},
                    [&](Background::Outcome<void> outcome) { delivered = outcome.succeeded(); });
    // Already set, although the main context has not turned yet: run() did the work itself before
    // it returned. Only the delivery is put off.
    ASSERT_TRUE(worker);
    EXPECT_EQ(*worker, std::this_thread::get_id());
    EXPECT_FALSE(delivered);
    iterateUntil([&] { return delivered; });

    Background::Pool pool(2);
    // A plain int is enough, because both jobs run on this thread inside run().
    int ran = 0;
    pool.run([&] { ++ran; });
    pool.run([&] { ++ran; });
    EXPECT_EQ(ran, 2);
    pool.waitUntilIdle();
}

} // namespace
} // namespace quorvel
