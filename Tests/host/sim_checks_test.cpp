// The simulator's strict checks fire: the test bundle breaks each rule on purpose.
#include <dlfcn.h>

#include <functional>
#include <set>

#include "Browser/Panels.h"
#include "ProjectFixture.h"

namespace {

using vftest::HostTest;

// Loads a test bundle whose menu items break the host's rules one at a time, and checks that the
// host records the matching violation. Violations pile up in the host until they are cleared, so
// tests clear them before the step they want to observe. Some rules are judged right after a
// command by comparing with a restore point, others only when the add-on quits. Tests that cause
// violations on purpose set expectViolations first; the well-behaved ones leave it alone.
class SimChecksTest : public HostTest {
protected:
    // Puts the project, its information and the extra style in place before the load, so that the
    // menu items find something to leak or to change.
    void LoadBrokenBundle() {
        auto project = vftest::BuildSmallProject().project;
        // A background picture, so that the render settings hand out a location.
        vfsim::ViewBlock view = project->View();
        view.render.backgroundPicture = (root / "sky.png").string();
        project->SetView(view);
        host().SetProject(project);
        // A saved project, so that its information hands out a name and a location.
        host().SetProjectInfo({false, false, "Small", (root / "Small.pln").string()});
        std::string err;
        // A style beside the current one, for the bundle to change behind the window's back.
        ASSERT_TRUE(vfsim::view::AddStyle({"Other", APIEngine_OpenGL, true}, &err)) << err;
        ASSERT_TRUE(host().LoadAddOn(std::string(VF_TESTBUNDLE_DIR) + "/vftest_bundle.so", &err))
            << err;
    }
    // Reduces the violations to their kinds: two of the same check appear once. Tests that care
    // about the number look at the host's list itself.
    std::set<vfsim::Check> Fired() const {
        std::set<vfsim::Check> out;
        for (const auto& v : vfsim::Host::Get().Violations()) out.insert(v.check);
        return out;
    }
};

TEST_F(SimChecksTest, CatalogueNamesEveryCheckOnce) {
    std::set<std::string> ids;
    for (const auto& c : vfsim::CheckCatalogue()) {
        // Inserting an id for the second time reports false, which exposes a duplicate.
        EXPECT_TRUE(ids.insert(c.id).second) << c.id;
        EXPECT_GT(std::string(c.description).size(), 10u);
    }
    // A check added to the catalogue or removed from it has to be matched here.
    EXPECT_EQ(ids.size(), 18u);
}

TEST_F(SimChecksTest, EachBrokenRuleFiresItsCheck) {
    expectViolations = true;
    LoadBrokenBundle();
    struct Row {
        Int16 item;
        vfsim::Check check;
    } rows[] = {
        {3, vfsim::Check::MainThread},         {5, vfsim::Check::RestoreSight},
        {6, vfsim::Check::TempFilesLeaked},    {8, vfsim::Check::LateRegistration},
        {9, vfsim::Check::DGObserverAttached}, {10, vfsim::Check::DGUnbalanced},
        {13, vfsim::Check::Restore3DWindow},   {14, vfsim::Check::Restore3DStyle},
        {15, vfsim::Check::RestoreHighlight},  {16, vfsim::Check::LocationLeaked},
        {18, vfsim::Check::LocationLeaked},    {19, vfsim::Check::LocationLeaked},
        {20, vfsim::Check::Restore3DStyle},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.item);
        host().ClearViolations();
        // The snapshot is taken anew for each item, so a change that an earlier item left behind
        // is not blamed on this one.
        auto before = host().TakeRestorePoint();
        // Breaking a rule does not make the command fail: it returns NoError, and the violation is
        // only recorded.
        ASSERT_EQ(host().InvokeMenu(32700, r.item), NoError);
        host().VerifyRestored(before, "menu item " + std::to_string(r.item));
        // Compares the whole set, so an item that also trips a second check fails its row.
        EXPECT_EQ(Fired(), std::set<vfsim::Check>{r.check}) << "item " << r.item;
    }
    // The late registrations were refused.
    EXPECT_FALSE(host().Menu(32701).has_value());
    EXPECT_FALSE(host().HasService(MakeFourCC('V', 'T', 's', 't'), 2));
    host().ClearViolations();
    host().QuitAddOn();
}

TEST_F(SimChecksTest, DeliveriesQueuedAtQuitAreDroppedWithTheAddOn) {
    LoadBrokenBundle();
    ASSERT_EQ(host().InvokeMenu(32700, 7), NoError);  // runs the item, leaves its posts queued
    ASSERT_EQ(host().PendingModuleCommands(), 3u);
    // Emptied before the quit, so any text found afterwards must come from a delivery that still
    // ran.
    host().ClearReport();
    EXPECT_EQ(host().QuitAddOn(), NoError);
    EXPECT_EQ(host().PendingModuleCommands(), 0u);
    host().RunUntilIdle();  // the bundle is unloaded: nothing may reach it now
    EXPECT_TRUE(ReportTexts().empty());
    EXPECT_EQ(host().InvokeMenu(32700, 1), APIERR_GENERAL);  // its menu handler went with it
}

TEST_F(SimChecksTest, CallsAfterFreeDataAreRefusedAndRecorded) {
    expectViolations = true;
    const std::string path = std::string(VF_TESTBUNDLE_DIR) + "/vftest_bundle.so";
    // Held open here too, so its code outlives the host's unload, like a thread left running.
    void* held = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(held, nullptr) << dlerror();
    LoadBrokenBundle();
    EXPECT_EQ(host().QuitAddOn(), NoError);
    host().ClearReport();
    auto late = reinterpret_cast<void (*)()>(dlsym(held, "VFTestCallsAfterFreeData"));
    ASSERT_NE(late, nullptr);
    late();
    host().RunUntilIdle();
    EXPECT_TRUE(ReportTexts().empty());
    EXPECT_EQ(host().PendingModuleCommands(), 0u);
    EXPECT_EQ(Fired(), std::set<vfsim::Check>{vfsim::Check::CallAfterFreeData});
    // Two refused calls of one kind: the set above holds a single check, the list holds both.
    EXPECT_EQ(host().Violations().size(), 2u);  // the report and the post
    // Comes after the last call into the bundle, because this may unmap its code.
    dlclose(held);
}

TEST_F(SimChecksTest, APaletteLeftAfterFreeDataIsAViolation) {
    expectViolations = true;
    LoadBrokenBundle();
    ASSERT_EQ(host().InvokeMenu(32700, 11), NoError);
    // Discards whatever opening the palette recorded, so the check below sees only what quitting
    // adds.
    host().ClearViolations();
    host().QuitAddOn();
    EXPECT_EQ(Fired(), std::set<vfsim::Check>{vfsim::Check::DGAliveAfterFreeData});
}

TEST_F(SimChecksTest, APaletteLeftRegisteredAtUnloadIsAViolation) {
    expectViolations = true;
    LoadBrokenBundle();
    ASSERT_EQ(host().InvokeMenu(32700, 17), NoError);
    // Registering the palette is allowed in itself; the rule is broken only when the add-on goes
    // without removing it.
    EXPECT_TRUE(Fired().empty());
    host().QuitAddOn();
    EXPECT_EQ(Fired(), std::set<vfsim::Check>{vfsim::Check::ModelessLeftRegistered});
    EXPECT_TRUE(host().ModelessWindows().empty());  // the host drops it with the add-on
}

TEST_F(SimChecksTest, AThreadLeftRunningAtUnloadIsAViolation) {
    expectViolations = true;
    LoadBrokenBundle();
    ASSERT_EQ(host().InvokeMenu(32700, 21), NoError);
    host().QuitAddOn();
    EXPECT_EQ(Fired(), std::set<vfsim::Check>{vfsim::Check::ThreadOutlivesBundle});
    // One thread left behind gives exactly one record, and its detail has to say what was still
    // running.
    ASSERT_EQ(host().Violations().size(), 1u);
    EXPECT_NE(host().Violations()[0].detail.find("is still running at its unload"),
              std::string::npos)
        << host().Violations()[0].detail;
}

TEST_F(SimChecksTest, AThreadJoinedByFreeDataIsNoViolation) {
    LoadBrokenBundle();
    // The counterpart to the thread left running: this worker has ended by the time of the unload,
    // so the check must stay silent.
    ASSERT_EQ(host().InvokeMenu(32700, 2), NoError);  // a worker that FreeData joins
    host().RunUntilIdle();
    host().QuitAddOn();
    EXPECT_TRUE(Fired().empty());
}

TEST_F(SimChecksTest, APageLoadedWithoutTheBridgeRegisteredAgainIsAViolation) {
    expectViolations = true;
    // Chosen before the bundle creates its browser, so that it gets an engine whose page loads the
    // test can trigger by hand.
    vfsim::SetBrowserSettings({"recording", ""});
    LoadBrokenBundle();
    ASSERT_EQ(host().InvokeMenu(32700, 12), NoError);
    // The cast gives null if there is no engine or one of another type, and the check below stops
    // the test before it is used.
    auto* engine = dynamic_cast<vfsim::RecordingEngine*>(vfsim::panels::Engine());
    ASSERT_NE(engine, nullptr);
    engine->FireLoad("http://127.0.0.1:9/first");
    EXPECT_TRUE(Fired().empty());  // the registration held for the page loading then
    // Nothing has registered the bridge again since the first load, so the second page comes up
    // without it.
    engine->FireLoad("http://127.0.0.1:9/second");
    EXPECT_EQ(Fired(), std::set<vfsim::Check>{vfsim::Check::JSBridgeLapsed});
    host().ClearViolations();
    host().QuitAddOn();
    EXPECT_TRUE(Fired().empty());
    // These settings are global, so they are put back for the tests that follow.
    vfsim::SetBrowserSettings({});
}

TEST_F(SimChecksTest, WellBehavedCommandsPassTheRestorationCheck) {
    LoadBrokenBundle();
    auto before = host().TakeRestorePoint();
    host().InvokeMenu(32700, 1);
    // Calls the host directly, in the order that a good command uses: create a sight, select it
    // while keeping the previous one, select the previous one again, then delete its own. Deleting
    // before switching back would remove the sight still in use.
    void *mine = nullptr, *previous = nullptr;
    ASSERT_EQ(ACAPI_Sight_CreateSight(&mine), NoError);
    ASSERT_EQ(ACAPI_Sight_SelectSight(mine, &previous), NoError);
    ASSERT_EQ(ACAPI_Sight_SelectSight(previous, nullptr), NoError);
    ASSERT_EQ(ACAPI_Sight_DeleteSight(mine), NoError);
    EXPECT_TRUE(host().VerifyRestored(before, "good"));
    host().QuitAddOn();
}

TEST_F(SimChecksTest, RunningTheEventLoopFromAnEventIsAViolation) {
    expectViolations = true;
    // The three ways of pumping the host, each called from inside an event that the host is
    // already delivering.
    const std::function<void()> runs[] = {
        [&] { host().RunFor(std::chrono::milliseconds(1)); },
        [&] { host().RunUntil([] { return true; }, std::chrono::milliseconds(1)); },
        [&] { host().RunUntilIdle(); },
    };
    for (const auto& run : runs) {
        host().ClearViolations();
        bool inner = false;
        host().PostEvent([&] {
            run();
            inner = true;
        });
        host().RunUntilIdle();
        // The nested call has to return, not hang, so that the event can finish after the
        // violation is recorded.
        EXPECT_TRUE(inner);
        EXPECT_EQ(Fired(), std::set<vfsim::Check>{vfsim::Check::EventLoopReentry});
    }
}

TEST_F(SimChecksTest, SecretInAFileUnderHomeIsALeak) {
    expectViolations = true;
    const std::string token = "tok-3f9a1c-recognisable";
    vftest::WriteFile(home / "Library" / "notes.txt", "nothing here");
    // True means that the token was not found, and a harmless file alone must give that answer.
    EXPECT_TRUE(host().ScanForSecret(home, token));
    // The token sits in the middle of a line, two folders below the home folder, so the scan has
    // to go down into subfolders and match part of a file's content.
    vftest::WriteFile(home / "Library" / "logs" / "x.log", "Bearer " + token + "\n");
    EXPECT_FALSE(host().ScanForSecret(home, token));
    EXPECT_EQ(Fired(), std::set<vfsim::Check>{vfsim::Check::TokenLeaked});
    EXPECT_FALSE(host().ScanForSecret(home, ""));
}

}  // namespace
