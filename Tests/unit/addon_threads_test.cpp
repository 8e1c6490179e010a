// The add-on's background threads end when it is stopped: sleepers wake, new work is dropped, every
// thread is joined, and a thread that does not listen is let go after the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Threads/AddOnThreads.h"

namespace Vantagefield {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AddOnThreadsTest : public ::testing::Test {
protected:
    void TearDown() override { AddOnThreads::Resume(); }
};

TEST_F(AddOnThreadsTest, StopWakesSleepersAndJoinsEveryThread) {
    std::atomic<int> cutShort{0};
    std::atomic<int> ended{0};
    for (int i = 0; i < 4; ++i) {
        AddOnThreads::Start([&] {
            if (!AddOnThreads::SleepFor(60s)) ++cutShort;
            ++ended;
        });
    }
    AddOnThreads::Start([&] { ++ended; });  // one that ends on its own
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    EXPECT_EQ(AddOnThreads::Stop(2s), 0u);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(ended.load(), 5);  // joined: nothing of them runs any more
    EXPECT_EQ(cutShort.load(), 4);
    EXPECT_FALSE(AddOnThreads::Stopping());
    EXPECT_TRUE(AddOnThreads::SleepFor(1ms));  // and the next session's threads sleep again
}

TEST_F(AddOnThreadsTest, WorkStartedWhileStoppingIsDropped) {
    std::atomic<bool> ran{false};
    std::atomic<bool> startedLate{false};
    AddOnThreads::Start([&] {
        AddOnThreads::SleepFor(60s);
        AddOnThreads::Start([&] { ran = true; });  // the way a completion would post more work
        startedLate = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(AddOnThreads::Stop(2s), 0u);
    EXPECT_TRUE(startedLate.load());
    EXPECT_FALSE(ran.load());
}

TEST_F(AddOnThreadsTest, AThreadThatDoesNotListenIsLetGoAfterTheBound) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> finished{false};
    AddOnThreads::Start([&] {
        {
            std::unique_lock<std::mutex> hold(m);
            cv.wait(hold, [&] { return release; });
        }
        finished = true;  // the last it touches of this test
    });
    const auto start = Clock::now();
    EXPECT_EQ(AddOnThreads::Stop(200ms), 1u);
    EXPECT_GE(Clock::now() - start, 200ms);
    // It keeps being told to stop: a request it makes now is aborted, a wait ends at once.
    EXPECT_TRUE(AddOnThreads::Stopping());
    EXPECT_FALSE(AddOnThreads::SleepFor(10s));
    {
        const std::lock_guard<std::mutex> hold(m);
        release = true;
    }
    cv.notify_all();
    while (!finished.load()) std::this_thread::sleep_for(1ms);
    AddOnThreads::Resume();
    EXPECT_FALSE(AddOnThreads::Stopping());
}

TEST_F(AddOnThreadsTest, AThrowingBodyEndsItsThreadOnly) {
    std::atomic<bool> after{false};
    AddOnThreads::Start([] { throw 42; });
    AddOnThreads::Start([&] { after = true; });
    EXPECT_EQ(AddOnThreads::Stop(2s), 0u);
    EXPECT_TRUE(after.load());
}

}  // namespace
}  // namespace Vantagefield
