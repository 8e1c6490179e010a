// The main-thread dispatcher on the host's add-on communication service: batching and order,
// re-posting closures, empty closures, PostAfter, refused deliveries and a missing handler.
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ShellFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace shelltest;
using Vantagefield::MainThreadDispatcher;

// Drives the dispatcher through the simulated host's event loop: the tests post closures that
// append ids to a shared list, pump the host, then compare the list with the posting order. Setup
// opens the log, whose lines the failure tests count, and registers the service, but leaves the
// handler to each test so that one of them can post before it is installed. A posted closure waits
// in the dispatcher's queue until a delivery or a direct drain reaches it, so checks placed before
// the pump see the undelivered state.
constexpr const char* kCallFromEventLoop = "ACAPI_AddOnAddOnCommunication_CallFromEventLoop";

// Linux keeps one entry per thread of the process under /proc/self/task, so the number of entries
// is the number of live threads.
size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class ShellDispatcherTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(Vantagefield::Logger::Get().Init());
        ASSERT_EQ(MainThreadDispatcher::RegisterService(), NoError);
    }
    void Install() { ASSERT_EQ(MainThreadDispatcher::InstallHandler(), NoError); }
    // Appends to `order` and notes whether it ran on the main thread.
    std::function<void()> Record(int id) {
        // Captures the fixture by pointer, so the closure must not run after the test has ended.
        // Both the list and the flag are written under the lock.
        return [this, id] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(id);
            if (!host().IsMainThread()) offMain = true;
        };
    }
    // Hands out a copy made under the lock, so callers can compare it while other threads still
    // post.
    std::vector<int> Order() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }

    std::mutex mutex;
    std::vector<int> order;
    bool offMain = false;
};

TEST_F(ShellDispatcherTest, ClosuresPostedBeforeADispatchRunTogetherInOrder) {
    Install();
    std::vector<int> seenByMarker;
    MainThreadDispatcher::Post(Record(1));
    // A host event queued between the two deliveries sees both closures already run.
    host().PostEvent([&] { seenByMarker = Order(); });
    // The first delivery empties the whole queue, so this closure runs ahead of the marker
    // although its own delivery comes after it. That second delivery then finds nothing to do.
    MainThreadDispatcher::Post(Record(2));
    EXPECT_EQ(host().PendingModuleCommands(), 2u);
    EXPECT_TRUE(Order().empty());  // nothing runs before the host delivers
    host().RunUntilIdle();
    EXPECT_EQ(seenByMarker, (std::vector<int>{1, 2}));
    EXPECT_EQ(Order(), (std::vector<int>{1, 2}));
    EXPECT_EQ(host().PendingModuleCommands(), 0u);
    EXPECT_FALSE(offMain);
}

TEST_F(ShellDispatcherTest, AClosureThatPostsRunsItsClosureInTheNextDispatch) {
    Install();
    MainThreadDispatcher::Post([this] {
        Record(1)();
        MainThreadDispatcher::Post(Record(2));
    });
    MainThreadDispatcher::DrainNow();  // runs 1 only: 2 went into the queue for a later dispatch
    EXPECT_EQ(Order(), std::vector<int>{1});
    host().RunUntilIdle();
    EXPECT_EQ(Order(), (std::vector<int>{1, 2}));
}

TEST_F(ShellDispatcherTest, EmptyClosuresAreDroppedWithoutHostCallOrThread) {
    Install();
    // Taken after Install, so that only calls and threads caused by the empty posts can change the
    // numbers.
    const int calls = host().CallCount(kCallFromEventLoop);
    const size_t threads = ThreadCount();
    MainThreadDispatcher::Post({});
    MainThreadDispatcher::PostAfter(0, {});
    MainThreadDispatcher::PostAfter(50, std::function<void()>());
    EXPECT_EQ(ThreadCount(), threads);
    // Outlasts the 50 ms delay, so a closure posted late would show up in the call count.
    host().RunFor(100ms);
    EXPECT_EQ(host().CallCount(kCallFromEventLoop), calls);
}

TEST_F(ShellDispatcherTest, RefusedDeliveryWarnsOncePerPostAndTheClosuresRunWithTheNext) {
    Install();
    const char* warn = "MainThreadDispatcher: CallFromEventLoop failed, item deferred";
    host().PlanFault({kCallFromEventLoop, APIERR_GENERAL, 1, /*fromThen=*/true});
    MainThreadDispatcher::Post(Record(1));
    MainThreadDispatcher::Post(Record(2));
    host().RunUntilIdle();
    EXPECT_TRUE(Order().empty());
    EXPECT_EQ(CountLog(warn), 2u);
    host().ClearFaults();
    // Closures 1 and 2 stayed queued when their deliveries were refused. The delivery for 3
    // succeeds and drains all of them, oldest first.
    MainThreadDispatcher::Post(Record(3));
    host().RunUntilIdle();
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(CountLog(warn), 2u);
}

TEST_F(ShellDispatcherTest, WithoutTheHandlerClosuresWaitInTheQueue) {
    MainThreadDispatcher::Post(Record(1));
    host().RunUntilIdle();  // the host drops deliveries without a handler
    EXPECT_TRUE(Order().empty());
    Install();
    // The delivery for 1 is gone for good, and installing the handler brings none back. It takes
    // this new post to make the host call in, and that one delivery runs both closures.
    MainThreadDispatcher::Post(Record(2));
    host().RunUntilIdle();
    EXPECT_EQ(Order(), (std::vector<int>{1, 2}));
}

TEST_F(ShellDispatcherTest, ClosuresFromManyThreadsKeepEachThreadsOrder) {
    Install();
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // The id packs thread and sequence: thread 3, step 199 gives 3199. This decodes
            // correctly only while kEach stays at or below 1000.
            for (int i = 0; i < kEach; ++i) MainThreadDispatcher::Post(Record(t * 1000 + i));
        });
    }
    // The threads finish before the host is pumped, so posting must not wait for delivery.
    for (auto& th : threads) th.join();
    ASSERT_TRUE(host().RunUntil([&] { return Order().size() == kThreads * kEach; }, 10s));
    std::vector<int> last(kThreads, -1);
    for (int v : Order()) {
        // For 3199 this compares 199 with the last step seen from thread 3. Strictly greater also
        // rejects a closure that ran twice; how the threads interleave is left open.
        EXPECT_GT(v % 1000, last[v / 1000]) << v;
        last[v / 1000] = v % 1000;
    }
    EXPECT_FALSE(offMain);
}

TEST_F(ShellDispatcherTest, AFailingClosureDoesNotTakeTheRestOfTheBatch) {
    Install();
    MainThreadDispatcher::Post([] { throw std::runtime_error("boom"); });
    MainThreadDispatcher::Post(Record(2));
    host().RunUntilIdle();
    // The exception is caught per closure and logged with its text, so the next one in the same
    // batch still runs.
    EXPECT_EQ(Order(), std::vector<int>{2});
    EXPECT_EQ(CountLog("MainThreadDispatcher: posted closure failed: boom"), 1u);
}

}  // namespace
