// The trigger-file poller: consumption before posting, the scan order, stale files at start, an
// entry that cannot be removed, Stop and Start, and the add-on's own trigger table.
#include <atomic>
#include <mutex>
#include <thread>

#include "Commands/Commands.h"
#include "ShellFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace shelltest;
using Vantagefield::TriggerEntry;
using Vantagefield::TriggerFilePoller;

// Runs the poller on real files in the settings folder, with stub commands in place of the
// add-on's own, then reads back which stubs ran and what was logged. The poller scans the folder,
// removes a trigger file and posts its command to the main-thread dispatcher, so setup has to open
// the log, register the service, install the handler and create the folder before Start. Commands
// run only while a test pumps the host. The table takes plain functions, which cannot reach the
// fixture, so their record lives in globals that setup clears for each test.
std::mutex gRunMutex;
std::vector<std::string> gRuns;  // commands run, in order
// Stays set once a command has run on another thread; TearDown checks it, which covers every test
// of the fixture.
std::atomic<bool> gRanOffMain{false};

void Ran(const char* name) {
    if (!vfsim::Host::Get().IsMainThread()) gRanOffMain = true;
    std::lock_guard<std::mutex> lock(gRunMutex);
    gRuns.push_back(name);
}
GSErrCode StubExtract() {
    Ran("extract");
    return NoError;
}
GSErrCode StubSend() {
    Ran("send");
    return APIERR_GENERAL;
}  // a result the poller ignores
GSErrCode StubExport() {
    Ran("export");
    return NoError;
}

// The order of the rows is the order in which one scan handles files that are present together.
constexpr TriggerEntry kStubTable[] = {
    {"trigger_extract", StubExtract, "StubExtract"},
    {"trigger_send_model", StubSend, "StubSend"},
    {"trigger_export_model", StubExport, "StubExport"},
};

class ShellPollerTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(gRunMutex);
            // The globals outlive the fixture, so runs recorded by an earlier test would otherwise
            // be counted here.
            gRuns.clear();
        }
        gRanOffMain = false;
        ASSERT_TRUE(Vantagefield::Logger::Get().Init());
        ASSERT_EQ(Vantagefield::MainThreadDispatcher::RegisterService(), NoError);
        ASSERT_EQ(Vantagefield::MainThreadDispatcher::InstallHandler(), NoError);
        fs::create_directories(SettingsFolder());
    }
    void TearDown() override {
        EXPECT_FALSE(gRanOffMain.load());
        ShellTest::TearDown();
    }
    std::vector<std::string> Runs() {
        std::lock_guard<std::mutex> lock(gRunMutex);
        return gRuns;
    }
    void Start() { TriggerFilePoller::Start(kStubTable); }
    void Drop(const char* name) {
        vftest::WriteFile(SettingsFolder() / name, "content is never read");
    }
    // For lines whose end varies, such as the watched folder's path, where CountLog would need the
    // full text. Each match adds 1, each miss 0.
    size_t CountPrefix(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& m : LogMessages()) n += m.starts_with(prefix);
        return n;
    }
};

TEST_F(ShellPollerTest, ConsumesTheFileThenRunsItsCommandOnceOnTheMainThread) {
    Start();
    Drop("trigger_extract");
    // Waits across more than one scan period, since the file may be dropped just after a scan.
    ASSERT_TRUE(host().RunUntil([&] { return !Runs().empty(); }, 6s));
    EXPECT_FALSE(fs::exists(SettingsFolder() / "trigger_extract"));
    EXPECT_EQ(
        CountLog("TriggerFilePoller: trigger_extract consumed -> StubExtract on the main thread"),
        1u);
    host().RunFor(2500ms);  // a later scan finds nothing
    EXPECT_EQ(Runs(), std::vector<std::string>{"extract"});
}

TEST_F(ShellPollerTest, ThreeFilesAreConsumedInOneScanInTableOrder) {
    Start();
    // Dropped in the reverse of the table's order, so the expected sequence cannot come from the
    // order of creation. The three writes must fall between two scans, or the files would be
    // consumed separately.
    Drop("trigger_export_model");
    Drop("trigger_send_model");
    Drop("trigger_extract");
    ASSERT_TRUE(host().RunUntil([&] { return Runs().size() == 3; }, 6s));
    // The send stub returns an error, yet export still runs after it.
    EXPECT_EQ(Runs(), (std::vector<std::string>{"extract", "send", "export"}));
    // The three consumed lines are adjacent: one scan.
    std::vector<std::string> consumed;
    for (const auto& m : LogMessages())
        if (m.find(" consumed -> ") != std::string::npos) consumed.push_back(m);
    EXPECT_EQ(
        consumed,
        (std::vector<std::string>{
            "TriggerFilePoller: trigger_extract consumed -> StubExtract on the main thread",
            "TriggerFilePoller: trigger_send_model consumed -> StubSend on the main thread",
            "TriggerFilePoller: trigger_export_model consumed -> StubExport on the main thread"}));
}

TEST_F(ShellPollerTest, StaleFilesAtStartAreRemovedAndStartNothing) {
    // Written before Start, which is what makes these files stale rather than new requests.
    Drop("trigger_extract");
    Drop("trigger_send_model");
    Drop("trigger_export_model");
    Start();
    // Checked without pumping the host: Start itself removes the files and logs it before it
    // returns.
    for (const char* n : {"trigger_extract", "trigger_send_model", "trigger_export_model"}) {
        EXPECT_FALSE(fs::exists(SettingsFolder() / n)) << n;
        EXPECT_EQ(CountLog(std::string("TriggerFilePoller: stale ") + n +
                           " from a previous session removed"),
                  1u);
    }
    host().RunFor(2500ms);  // past the first scan
    EXPECT_TRUE(Runs().empty());
}

TEST_F(ShellPollerTest, AnEntryThatCannotBeRemovedWarnsAtEveryScanAndRunsNothing) {
    Start();
    // Makes a directory with the trigger's name and a file inside it. Removing a single entry
    // fails on a directory that is not empty.
    vftest::WriteFile(SettingsFolder() / "trigger_send_model" / "inside", "x");
    const std::string warn =
        "TriggerFilePoller: trigger_send_model seen but could not be removed; skipping";
    // Two warnings show that the entry is tried again at the next scan. A command may run only
    // after its file is gone; otherwise this entry would start it again at every scan.
    ASSERT_TRUE(host().RunUntil([&] { return CountLog(warn) >= 2; }, 8s));
    EXPECT_TRUE(Runs().empty());
    EXPECT_TRUE(fs::is_directory(SettingsFolder() / "trigger_send_model"));
    EXPECT_EQ(CountPrefix("TriggerFilePoller: trigger_send_model consumed"), 0u);
}

TEST_F(ShellPollerTest, AStaleEntryThatCannotBeRemovedIsNotReportedRemoved) {
    // The same obstacle, but present before Start, so it meets the cleanup of stale files with its
    // own message.
    vftest::WriteFile(SettingsFolder() / "trigger_extract" / "inside", "x");
    Start();
    EXPECT_EQ(CountLog("TriggerFilePoller: stale trigger_extract from a previous session could not "
                       "be removed"),
              1u);
    EXPECT_EQ(
        CountPrefix("TriggerFilePoller: stale trigger_extract from a previous session removed"),
        0u);
}

TEST_F(ShellPollerTest, StopEndsTheThreadPromptlyWithStoppedAsItsLastLine) {
    Start();
    // Makes sure that the thread is up before Stop is timed; the pause after it lets the thread
    // settle into its wait between scans.
    ASSERT_TRUE(
        host().RunUntil([&] { return CountPrefix("TriggerFilePoller: watching ") == 1; }, 5s));
    host().RunFor(300ms);
    const auto before = std::chrono::steady_clock::now();
    TriggerFilePoller::Stop();
    // One wake-up interval plus a scan, not a whole scan period.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    EXPECT_FALSE(TriggerFilePoller::IsRunning());
    // Read after Stop has returned, so the thread must have written its last line by then.
    const auto messages = LogMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "TriggerFilePoller: stopped");
    // After Stop no trigger is consumed.
    Drop("trigger_extract");
    host().RunFor(2500ms);
    EXPECT_TRUE(fs::exists(SettingsFolder() / "trigger_extract"));
    EXPECT_TRUE(Runs().empty());
    TriggerFilePoller::Stop();  // a second Stop does nothing
}

TEST_F(ShellPollerTest, StartTwiceStartsOneThreadAndStartAfterStopStartsAgain) {
    Start();
    Start();
    ASSERT_TRUE(
        host().RunUntil([&] { return CountPrefix("TriggerFilePoller: watching ") >= 1; }, 5s));
    // Leaves time for a second thread, had one been started, to write its own watching line.
    host().RunFor(200ms);
    EXPECT_EQ(CountPrefix("TriggerFilePoller: watching "), 1u);
    TriggerFilePoller::Stop();
    EXPECT_EQ(CountLog("TriggerFilePoller: stopped"), 1u);

    Start();
    EXPECT_TRUE(TriggerFilePoller::IsRunning());
    // Dropped after Start on purpose: a file already there would be removed as stale and run
    // nothing.
    Drop("trigger_export_model");
    ASSERT_TRUE(host().RunUntil([&] { return !Runs().empty(); }, 6s));
    EXPECT_EQ(Runs(), std::vector<std::string>{"export"});
    TriggerFilePoller::Stop();
    // One line for the first pair of Start calls and one for the restart. The second call of the
    // pair added none because the poller was already running.
    EXPECT_EQ(CountPrefix("TriggerFilePoller: watching "), 2u);
    EXPECT_EQ(CountLog("TriggerFilePoller: stopped"), 2u);
}

TEST_F(ShellPollerTest, WithoutHomeThePollerDoesNotStart) {
    // Here HOME is set but empty, which has to count as having no home folder.
    vftest::ScopedEnv noHome("HOME", "");
    TriggerFilePoller::Start(kStubTable);
    EXPECT_FALSE(TriggerFilePoller::IsRunning());
    EXPECT_EQ(CountLog("TriggerFilePoller: no settings folder; poller not started"), 1u);
}

TEST(TriggerTable, MapsTheThreeFilesToTheirCommands) {
    const auto table = Vantagefield::TriggerTable();
    ASSERT_EQ(table.size(), 3u);
    // File names and labels are compared as text, commands by function address. The positions
    // matter too, because a scan follows the table from top to bottom.
    EXPECT_STREQ(table[0].fileName, "trigger_extract");
    EXPECT_EQ(table[0].command, &Vantagefield::DoExtractView);
    EXPECT_STREQ(table[0].label, "DoExtractView");
    EXPECT_STREQ(table[1].fileName, "trigger_send_model");
    EXPECT_EQ(table[1].command, &Vantagefield::DoSendModel);
    EXPECT_STREQ(table[1].label, "DoSendModel");
    EXPECT_STREQ(table[2].fileName, "trigger_export_model");
    EXPECT_EQ(table[2].command, &Vantagefield::DoExportModel);
    EXPECT_STREQ(table[2].label, "DoExportModel");
}

}  // namespace
