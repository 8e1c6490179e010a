// The codecs' thread pool: every item runs exactly once, failures reach the caller, jobs nest and
// run side by side from several callers, and the pool starts again after it was stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Parallel/ParallelFor.h"

namespace Vantagefield {
namespace {

struct Counter {
    int items = 0;
};

// Sums 0 .. count - 1 through ParallelFor and checks every index was seen once.
void ExpectEachOnce(int32_t threads, size_t count) {
    std::vector<std::atomic<int>> seen(count);
    ParallelFor<Counter>(threads, count, [&](size_t i, Counter& c) {
        ++c.items;
        ++seen[i];
    });
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
}

TEST(ParallelFor, EveryItemRunsOnceWhateverTheThreads) {
    const struct {
        int32_t threads;
        size_t count;
    } cases[] = {{1, 0}, {1, 5}, {4, 1}, {4, 3}, {16, 1000}, {64, 200}, {0, 7}, {-3, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " items");
        ExpectEachOnce(c.threads, c.count);
    }
}

// How many items still run after the failure depends on the scheduler, so only the failure itself
// and the pool afterwards are held here.
TEST(ParallelFor, TheFirstFailureReachesTheCaller) {
    EXPECT_THROW(ParallelFor<Counter>(8, 100000,
                                      [&](size_t i, Counter&) {
                                          if (i == 10) throw std::runtime_error("item 10");
                                      }),
                 std::runtime_error);
    ExpectEachOnce(8, 500);  // the pool is whole afterwards
}

TEST(ParallelFor, JobsNestAndRunFromSeveralCallersAtOnce) {
    std::vector<std::thread> callers;
    std::atomic<size_t> total{0};
    for (int k = 0; k < 6; ++k)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                ParallelFor<Counter>(4, 8, [&](size_t, Counter&) {
                    ParallelFor<Counter>(4, 16, [&](size_t, Counter&) { ++total; });
                });
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), size_t{6 * 20 * 8 * 16});
}

TEST(ParallelFor, ThePoolStartsAgainAfterItWasStopped) {
    ExpectEachOnce(8, 300);
    StopParallelPool();
    StopParallelPool();
    ExpectEachOnce(8, 300);
    // Stopping while other threads run jobs leaves their work to them.
    std::atomic<bool> go{true};
    std::thread caller([&] {
        while (go) ExpectEachOnce(8, 64);
    });
    for (int i = 0; i < 20; ++i) StopParallelPool();
    go = false;
    caller.join();
}

}  // namespace
}  // namespace Vantagefield
