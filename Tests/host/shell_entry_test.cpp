// The entry functions in the simulated host: what start-up registers and in which order, every
// abort of RegisterInterface and Initialize, FreeData, and the palette's registration.
#include "ShellFixture.h"
#include "WebAppPalette/WebAppPalette.h"

namespace {

using namespace std::chrono_literals;
using namespace shelltest;
using Vantagefield::TriggerFilePoller;
using Vantagefield::WebAppPalette;

// Starts the add-on in a simulated host and checks from the outside what each entry function
// leaves behind: menus, service, handlers, palette registration, poller thread and log lines. The
// order is CheckEnvironment, RegisterInterface, Initialize, then FreeData; some tests call these
// one by one to look at the state in between or to stop at a planned fault, others go through
// StartAddOn. Preferences and settings files have to be in place before the start, because that is
// when they are read. Tests that get the poller running end by freeing or quitting the add-on,
// which stops it again.
constexpr GSType kVFDm = MakeFourCC('V', 'F', 'D', 'm');

class ShellEntryTest : public ShellTest {};

TEST_F(ShellEntryTest, StartUpRegistersMenusServicePaletteAndPoller) {
    API_EnvirParams envir;
    EXPECT_EQ(CheckEnvironment(&envir), APIAddon_Preload);
    EXPECT_EQ(envir.addOnInfo.name.ToUtf8(), "Vantagefield AI");
    EXPECT_EQ(envir.addOnInfo.description.ToUtf8(),
              host().CurrentAddOn()->stringLists.at(32000).at(1));
    EXPECT_FALSE(envir.addOnInfo.description.IsEmpty());

    ASSERT_EQ(RegisterInterface(), NoError);
    ASSERT_TRUE(host().Menu(32500));
    ASSERT_TRUE(host().Menu(32501));
    EXPECT_EQ(host().Menu(32500)->items.size(), 4u);
    EXPECT_EQ(host().Menu(32501)->items.size(), 3u);
    // This list counts from 0, while the menu calls and Checked count from 1: "View Logs" at index
    // 3 is menu item 4.
    EXPECT_EQ(host().Menu(32500)->items[3].text, "View Logs");
    EXPECT_EQ(host().Menu(32501)->items[0].text, "Semantic Mask");
    EXPECT_EQ(host().Menu(32501)->items[1].text, "Save Debug Capture");
    EXPECT_TRUE(host().HasService(kVFDm, 1));
    EXPECT_FALSE(host().HasCommandHandler(kVFDm, 1));  // installed by Initialize

    ASSERT_EQ(Initialize(), NoError);
    EXPECT_NE(host().Menu(32500)->handler, nullptr);
    EXPECT_NE(host().Menu(32501)->handler, nullptr);
    EXPECT_TRUE(host().HasCommandHandler(kVFDm, 1));
    const auto palettes = host().ModelessWindows();
    ASSERT_EQ(palettes.size(), 1u);
    EXPECT_EQ(palettes[0].flags, 1015u);
    EXPECT_EQ(palettes[0].guid, GS::StringToGuid("{B8E5B0B0-1C2D-4E5F-9A7B-0C1D2E3F4A5B}"));
    // The wrap-around sum of the GUID's four 32-bit words as stored.
    EXPECT_EQ(palettes[0].referenceID, 2140899237);
    // The sum worked out, with the words read as little-endian: 0xB8E5B0B0 + 0x4E5F1C2D +
    // 0x1D0C7B9A + 0x5B4A3F2E gives 0x7F9B87A5 once the carries past 32 bits are dropped, which is
    // 2140899237. Changing the GUID therefore changes the id, and the class and the registration
    // must agree on it.
    EXPECT_EQ(WebAppPalette::referenceId, 2140899237);
    EXPECT_FALSE(host().KeepInMemory());  // no palette object yet
    EXPECT_TRUE(TriggerFilePoller::IsRunning());
    // Check marks from the defaults: only the mask is on.
    EXPECT_TRUE(Checked(32501, 1));
    EXPECT_FALSE(Checked(32501, 2));
    EXPECT_FALSE(Checked(32501, 3));

    const std::string watching = "TriggerFilePoller: watching " + SettingsFolder().string() +
                                 " for trigger_extract / trigger_send_model / trigger_export_model";
    // The line appears some time after Initialize has returned, so the test pumps the host until
    // it is there before it shuts the add-on down.
    ASSERT_TRUE(host().RunUntil([&] { return CountLog(watching) == 1; }, 5s));
    EXPECT_EQ(LogMessages().front(), "Vantagefield: Initialize");

    EXPECT_EQ(FreeData(), NoError);
    EXPECT_FALSE(TriggerFilePoller::IsRunning());
    auto messages = LogMessages();
    ASSERT_GE(messages.size(), 2u);
    // The poller has to be stopped before FreeData writes its closing line; the other way round,
    // the poller's line would come last.
    EXPECT_EQ(messages[messages.size() - 2], "TriggerFilePoller: stopped");
    EXPECT_EQ(messages.back(), "Vantagefield: FreeData");
    // FreeData closes the log, so this call must leave the file as it was.
    Vantagefield::Logger::Get().Log(Vantagefield::LogLevel::ERROR, "after FreeData");
    EXPECT_EQ(LogMessages().size(), messages.size());
}

TEST_F(ShellEntryTest, SettingsCfgWinsOverThePreferencesBlock) {
    Vantagefield::Settings prefs;
    prefs.webAppUrl = "https://prefs.test/?embed=archicad";
    // Both values differ from the defaults, so finding them later proves that the block was
    // applied.
    prefs.extract.includeMask = false;
    prefs.extract.displayStyle = "Hidden";
    const std::string block = prefs.Serialize();
    host().SetPreferences(2, std::vector<UChar>(block.begin(), block.end()));
    // Names only two keys. The mask goes from true (default) to false (preferences) to true
    // (file), while the URL and display style, absent here, keep what the preferences gave.
    vftest::WriteFile(SettingsFile(), "includeMask=true\ndebugDump=true\n");

    StartAddOn();
    const auto& s = Vantagefield::Settings::Get();
    EXPECT_EQ(s.webAppUrl, "https://prefs.test/?embed=archicad");  // only in the preferences
    EXPECT_EQ(s.extract.displayStyle, "Hidden");
    EXPECT_TRUE(s.extract.includeMask);  // settings.cfg wins
    EXPECT_TRUE(s.extract.debugDump);
    EXPECT_TRUE(Checked(32501, 1));
    EXPECT_TRUE(Checked(32501, 2));
    EXPECT_EQ(FreeData(), NoError);
}

TEST_F(ShellEntryTest, EveryRegistrationFailureAbortsWithItsCode) {
    constexpr GSErrCode kCode = APIERR_MEMFULL;
    struct Row {
        const char* op;
        // Which call of the operation fails, counted from 1. With 2, the first menu is accepted
        // and the second refused.
        int nth;
        bool inInitialize;  // else in RegisterInterface
        // Call counts of each start-up step after the abort, in start-up order: the steps before
        // the failing one ran, those after it did not.
        int registerMenus;
        int services;
        int prefsReads;  // no block is stored: one size query
        int menuHandlers;
        // Stays 0 until both menu handlers are installed, so a row that fails on a handler must
        // not get as far as the check marks.
        int flagReads;
        int dispatchHandlers;
        int palettes;
    } rows[] = {
        {"ACAPI_MenuItem_RegisterMenu", 1, false, 1, 0, 0, 0, 0, 0, 0},
        {"ACAPI_MenuItem_RegisterMenu", 2, false, 2, 0, 0, 0, 0, 0, 0},
        {"ACAPI_AddOnAddOnCommunication_RegisterSupportedService", 1, false, 2, 1, 0, 0, 0, 0, 0},
        {"ACAPI_MenuItem_InstallMenuHandler", 1, true, 2, 1, 1, 1, 0, 0, 0},
        {"ACAPI_MenuItem_InstallMenuHandler", 2, true, 2, 1, 1, 2, 0, 0, 0},
        {"ACAPI_RegisterModelessWindow", 1, true, 2, 1, 1, 2, 3, 1, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.op) + " #" + std::to_string(r.nth));
        // The expected counts are totals since the host was created, so each row needs a new one.
        // The fault is planned after this, on the host that will run the row.
        FreshHost();
        host().PlanFault({r.op, kCode, r.nth});
        API_EnvirParams envir;
        ASSERT_EQ(CheckEnvironment(&envir), APIAddon_Preload);
        const GSErrCode reg = RegisterInterface();
        // A fault meant for Initialize must leave RegisterInterface untouched, otherwise the row
        // would test the wrong abort.
        if (r.inInitialize) {
            ASSERT_EQ(reg, NoError);
            EXPECT_EQ(Initialize(), kCode);
        } else {
            EXPECT_EQ(reg, kCode);
        }
        // The refused call counts as well: in the second row the count is 2 although only one menu
        // was registered.
        EXPECT_EQ(host().CallCount("ACAPI_MenuItem_RegisterMenu"), r.registerMenus);
        EXPECT_EQ(host().CallCount("ACAPI_AddOnAddOnCommunication_RegisterSupportedService"),
                  r.services);
        EXPECT_EQ(host().CallCount("ACAPI_GetPreferences"), r.prefsReads);
        EXPECT_EQ(host().CallCount("ACAPI_MenuItem_InstallMenuHandler"), r.menuHandlers);
        EXPECT_EQ(host().CallCount("ACAPI_MenuItem_GetMenuItemFlags"), r.flagReads);
        EXPECT_EQ(host().CallCount("ACAPI_AddOnIntegration_InstallModulCommandHandler"),
                  r.dispatchHandlers);
        EXPECT_EQ(host().CallCount("ACAPI_RegisterModelessWindow"), r.palettes);
        EXPECT_TRUE(host().ModelessWindows().empty());
        EXPECT_FALSE(TriggerFilePoller::IsRunning());
        // Gives a poller started by mistake time to write its first line, which the search below
        // would then find.
        host().RunFor(300ms);
        for (const auto& m : LogMessages())
            EXPECT_EQ(m.find("TriggerFilePoller"), std::string::npos) << m;
    }
}

TEST_F(ShellEntryTest, DispatcherHandlerFailureIsLoggedAndTolerated) {
    host().PlanFault({"ACAPI_AddOnIntegration_InstallModulCommandHandler", APIERR_GENERAL, 1});
    StartAddOn();
    // Unlike a menu handler or the palette, this handler is not required: the failure costs one
    // log line, and start-up goes on to the palette and the poller.
    EXPECT_EQ(CountLog("Vantagefield: main-thread dispatcher handler not installed"), 1u);
    EXPECT_EQ(host().ModelessWindows().size(), 1u);
    EXPECT_TRUE(TriggerFilePoller::IsRunning());
    EXPECT_EQ(FreeData(), NoError);
}

TEST_F(ShellEntryTest, PaletteCallbackAnswersWithoutAPalette) {
    StartAddOn();
    const Int32 ref = host().ModelessWindows().at(0).referenceID;
    // Starts as true, so the false below can only have been written by the callback.
    bool visible = true;
    EXPECT_EQ(host().SendPaletteMessage(ref, APIPalMsg_IsPaletteVisible,
                                        reinterpret_cast<GS::IntPtr>(&visible)),
              NoError);
    EXPECT_FALSE(visible);
    // Each message carries a zero parameter and there is no palette object, so the callback must
    // answer without using either.
    for (int msg : {1, 2, 3, 4, 5, 99}) {
        EXPECT_EQ(host().SendPaletteMessage(ref, static_cast<API_PaletteMessageID>(msg), 0),
                  NoError)
            << msg;
    }
    EXPECT_FALSE(WebAppPalette::HasInstance());
    EXPECT_FALSE(host().KeepInMemory());
    EXPECT_TRUE(ReportTexts().empty());
    EXPECT_EQ(FreeData(), NoError);
}

TEST_F(ShellEntryTest, CheckEnvironmentWithoutResourcesStillAnswersPreload) {
    // With no add-on attached there are no string resources, which leaves the name empty. The
    // preload answer must not depend on them, nor on a non-null argument.
    host().DetachAddOn();
    API_EnvirParams envir;
    EXPECT_EQ(CheckEnvironment(&envir), APIAddon_Preload);
    EXPECT_TRUE(envir.addOnInfo.name.IsEmpty());
    EXPECT_EQ(CheckEnvironment(nullptr), APIAddon_Preload);
}

// A writer killed while it replaced the add-on's files: the next start removes what it left.
TEST_F(ShellEntryTest, StartRemovesReplacementsThatAKilledWriterLeft) {
    fs::create_directories(LogFolder());
    vftest::WriteFile(SettingsFolder() / "settings.cfg", "includeMask=false\n");
    // The writer dies between writing its replacement and moving it into place, leaving one extra
    // file for each of the two targets.
    const auto left = vftest::KillWriterMidReplacement(
        {SettingsFolder() / "settings.cfg", LogFolder() / "last_model.glb"});
    ASSERT_EQ(left.size(), 2u);
    StartAddOn();
    for (const auto& file : left) EXPECT_FALSE(fs::exists(file)) << file;
    // Only the leftovers go. The settings file itself keeps its old content and is still read at
    // this start.
    EXPECT_EQ(vftest::ReadFile(SettingsFolder() / "settings.cfg"), "includeMask=false\n");
    EXPECT_FALSE(Vantagefield::Settings::Get().extract.includeMask);
    EXPECT_EQ(CountLog("Vantagefield: removed 2 unfinished file replacement(s) of ended processes"),
              1u);
    EXPECT_EQ(FreeData(), NoError);
}

// The shipped bundle, loaded the way the host loads it.
TEST_F(ShellEntryTest, BundleLoadsAndQuitsInTheHost) {
    // Detaches the add-on that the fixture attached, so that the bundle loaded from disk takes its
    // place.
    host().DetachAddOn();
    std::string err;
    ASSERT_TRUE(host().LoadAddOn(VF_BUNDLE_PATH, &err)) << err;
    EXPECT_EQ(host().AddOnInfo().name.ToUtf8(), "Vantagefield AI");
    EXPECT_EQ(host().ModelessWindows().size(), 1u);
    EXPECT_TRUE(host().HasCommandHandler(kVFDm, 1));
    // Quitting runs FreeData, which the last log line confirms below.
    EXPECT_EQ(host().QuitAddOn(), NoError);
    auto messages = LogMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Vantagefield: Initialize");
    EXPECT_EQ(messages.back(), "Vantagefield: FreeData");
}

}  // namespace
