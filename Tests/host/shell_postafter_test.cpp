// PostAfter: a detached thread per call that sleeps, then posts. Its own program with a single
// test, because a detached poster may still be leaving the host's event queue when its closure
// has already run, and a later test's fresh host would race with it.
#include <atomic>
#include <mutex>

#include "ShellFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace shelltest;
using Vantagefield::MainThreadDispatcher;

class ShellPostAfterTest : public ShellTest {};

TEST_F(ShellPostAfterTest, RunsOnTheMainThreadNoSoonerThanTheDelay) {
    ASSERT_EQ(MainThreadDispatcher::RegisterService(), NoError);
    ASSERT_EQ(MainThreadDispatcher::InstallHandler(), NoError);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    auto record = [&](int id) {
        return [&, id] {
            if (!host().IsMainThread()) offMain = true;
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(id);
        };
    };
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size();
    };

    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ranAt;
    MainThreadDispatcher::PostAfter(250, [&] {
        ranAt = std::chrono::steady_clock::now();
        record(250)();
    });
    // No delay (0 or negative): posted at once, from a thread of its own.
    MainThreadDispatcher::PostAfter(0, record(0));
    MainThreadDispatcher::PostAfter(-1, record(-1));
    ASSERT_TRUE(host().RunUntil([&] { return count() == 3; }, 5s));
    EXPECT_GE(ranAt - start, 250ms);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order.back(), 250);
    EXPECT_FALSE(offMain.load());
}

}  // namespace
