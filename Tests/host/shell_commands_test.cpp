// The menu handler and the command functions: the menu table, the toggles with their check marks,
// settings.cfg and report lines, View Logs and the settings command with a recording opener, the
// commands re-reading settings.cfg, a trigger reaching its command, and the token never on disk.
#include <algorithm>

#include "Commands/Commands.h"
#include "Export/ModelExportStep.h"
#include "Export/SendModelCommand.h"
#include "ExtractCommand/ExtractCommand.h"
#include "ShellFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace shelltest;
using Vantagefield::ExtractOptions;
using Vantagefield::Settings;

class ShellCommandsTest : public ShellTest {};

API_MenuParams Item(GSResID menu, Int16 item) {
    API_MenuParams p;
    p.menuItemRef.menuResID = menu;
    p.menuItemRef.itemIndex = item;
    return p;
}

TEST_F(ShellCommandsTest, NullBlockAndUnknownItemsDoNothing) {
    StartAddOn();
    host().ClearReport();
    EXPECT_EQ(Vantagefield::MenuCommandHandler(nullptr), APIERR_BADPARS);
    const std::pair<GSResID, Int16> unknown[] = {{32500, 0}, {32500, 5}, {32501, 0},  {32501, 4},
                                                 {32502, 1}, {0, 1},     {32501, -1}, {-32500, 1}};
    for (auto [menu, item] : unknown) {
        const API_MenuParams p = Item(menu, item);
        EXPECT_EQ(Vantagefield::MenuCommandHandler(&p), NoError) << menu << "/" << item;
    }
    EXPECT_TRUE(ReportTexts().empty());
    EXPECT_FALSE(fs::exists(SettingsFile()));
    EXPECT_TRUE(OpenCalls().empty());
    EXPECT_TRUE(Settings::Get().extract.includeMask);
    EXPECT_EQ(FreeData(), NoError);
}

// The model export starts by creating a 3D sight; counting that host call tells whether a command
// exported the model.
constexpr const char* kExportMarker = "ACAPI_Sight_CreateSight";

// Log messages written since `before` lines were there.
std::vector<std::string> Since(const std::vector<std::string>& all, size_t before) {
    return {all.begin() + static_cast<long>(std::min(before, all.size())), all.end()};
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.starts_with(prefix)) return true;
    return false;
}

// Menu items reach their commands. The work commands belong to other modules, so each is
// recognised by its log tag and a single alert (without a sign-in token every one of them ends in
// a refusal); the texts of this module are checked exactly.
TEST_F(ShellCommandsTest, MenuItemsReachTheirCommands) {
    StartAddOn();
    struct Row {
        GSResID menu;
        Int16 item;
        const char* logTag;  // a line the command logs; empty: none expected
        const char* report;  // the exact line; empty: any single line (or none when !reports)
        bool reports;
        bool alert;
    } rows[] = {
        {.menu = 32500,
         .item = 1,
         .logTag = "WebAppPalette: ",
         .report = "",
         .reports = false,
         .alert = false},
        {.menu = 32500,
         .item = 2,
         .logTag = "ExtractCommand: ",
         .report = "",
         .reports = true,
         .alert = true},
        {.menu = 32500,
         .item = 3,
         .logTag = "SendModel: ",
         .report = "",
         .reports = true,
         .alert = true},
        {.menu = 32500, .item = 4, .logTag = "", .report = "", .reports = false, .alert = false},
        {.menu = 32501,
         .item = 1,
         .logTag = "",
         .report = "Vantagefield: Semantic Mask is OFF (uploads the 3D view only).",
         .reports = true,
         .alert = false},
        {.menu = 32501,
         .item = 2,
         .logTag = "",
         .report = "Vantagefield: Save Debug Capture is ON. Each extract writes a copy of the "
                   "captured image "
                   "to the logs folder (last_extract.jpg); open it via View Logs.",
         .reports = true,
         .alert = false},
        {.menu = 32501,
         .item = 3,
         .logTag = "",
         .report = "Vantagefield: mask colors are now PER ELEMENT. Every element becomes its own "
                   "selectable "
                   "segment in the panel.",
         .reports = true,
         .alert = false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.menu) + "/" + std::to_string(r.item));
        host().ClearReport();
        const size_t logged = LogMessages().size();
        EXPECT_EQ(host().InvokeMenu(r.menu, r.item), NoError);
        if (*r.logTag != '\0') {
            EXPECT_TRUE(AnyStartsWith(Since(LogMessages(), logged), r.logTag));
        }
        const auto report = host().Report();
        if (!r.reports) {
            EXPECT_TRUE(report.empty());
            continue;
        }
        ASSERT_EQ(report.size(), 1u);
        if (*r.report != '\0') {
            EXPECT_EQ(report[0].text, r.report);
        }
        EXPECT_TRUE(report[0].text.starts_with("Vantagefield: ")) << report[0].text;
        EXPECT_EQ(report[0].alert, r.alert);
    }
    // View Logs opened the log folder; no item of either menu exported the model.
    EXPECT_EQ(OpenCalls(), (std::vector<std::vector<std::string>>{{LogFolder().string()}}));
    EXPECT_EQ(host().CallCount(kExportMarker), 0);
    EXPECT_EQ(FreeData(), NoError);
}

TEST_F(ShellCommandsTest, EachToggleTwiceFlipsPersistsChecksAndReports) {
    struct Row {
        Int16 item;
        bool ExtractOptions::*flag;
        const char* key;
        const char* onText;
        const char* offText;
    } rows[] = {
        {1, &ExtractOptions::includeMask, "includeMask",
         "Vantagefield: Semantic Mask is ON. Each extract also renders a per-category color mask "
         "and uploads "
         "it with the 3D view.",
         "Vantagefield: Semantic Mask is OFF (uploads the 3D view only)."},
        {2, &ExtractOptions::debugDump, "debugDump",
         "Vantagefield: Save Debug Capture is ON. Each extract writes a copy of the captured image "
         "to the logs "
         "folder (last_extract.jpg); open it via View Logs.",
         "Vantagefield: Save Debug Capture is OFF."},
        {3, &ExtractOptions::maskSplitInstances, "maskSplitInstances",
         "Vantagefield: mask colors are now PER ELEMENT. Every element becomes its own selectable "
         "segment in "
         "the panel.",
         "Vantagefield: mask colors are now PER ELEMENT TYPE. Elements of the same type (walls, "
         "windows, ...) "
         "share one segment color."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        FreshHost();
        StartAddOn();
        fs::remove(SettingsFile());
        host().ClearReport();
        const bool initial = Settings::Get().extract.*(r.flag);
        const ExtractOptions before = Settings::Get().extract;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            fs::remove(SettingsFile());
            ASSERT_EQ(host().InvokeMenu(32501, r.item), NoError);
            const bool now = Settings::Get().extract.*(r.flag);
            EXPECT_EQ(now, round == 1 ? !initial : initial);
            EXPECT_EQ(Checked(32501, r.item), now);
            // The file is rewritten on every toggle and says the new value.
            const std::string cfg = vftest::ReadFile(SettingsFile());
            EXPECT_NE(cfg.find(std::string("\n") + r.key + "=" + (now ? "true" : "false") + "\n"),
                      std::string::npos)
                << cfg;
            const auto report = host().Report();
            ASSERT_EQ(report.size(), static_cast<size_t>(round));
            EXPECT_EQ(report.back().text, now ? r.onText : r.offText);
            EXPECT_FALSE(report.back().alert);
        }
        // Only the toggled flag changed; the other check marks follow the settings.
        const ExtractOptions after = Settings::Get().extract;
        EXPECT_EQ(after.includeMask, before.includeMask);
        EXPECT_EQ(after.debugDump, before.debugDump);
        EXPECT_EQ(after.maskSplitInstances, before.maskSplitInstances);
        EXPECT_EQ(Checked(32501, 1), after.includeMask);
        EXPECT_EQ(Checked(32501, 2), after.debugDump);
        EXPECT_EQ(Checked(32501, 3), after.maskSplitInstances);
        EXPECT_EQ(FreeData(), NoError);
    }
}

TEST_F(ShellCommandsTest, AToggleKeepsWhatTheUserEditedInSettingsCfg) {
    StartAddOn();
    // Edited after start-up: the mask turned off, another edge, instances on, an email.
    vftest::WriteFile(SettingsFile(),
                      "includeMask=false\nhighResLongEdge=4096\nmaskSplitInstances=true\n"
                      "lastLoginEmail=me@example.com\n");
    host().ClearReport();

    ASSERT_EQ(host().InvokeMenu(32501, 1), NoError);  // flips the mask as the file has it

    const Vantagefield::Settings& s = Settings::Get();
    EXPECT_TRUE(s.extract.includeMask);
    EXPECT_EQ(s.extract.highResLongEdge, 4096);
    EXPECT_TRUE(s.extract.maskSplitInstances);
    const std::string cfg = vftest::ReadFile(SettingsFile());
    for (const char* line : {"\nincludeMask=true\n", "\nhighResLongEdge=4096\n",
                             "\nmaskSplitInstances=true\n", "\nlastLoginEmail=me@example.com\n"}) {
        EXPECT_NE(cfg.find(line), std::string::npos) << line << cfg;
    }
    EXPECT_TRUE(Checked(32501, 1));
    EXPECT_TRUE(Checked(32501, 3));
    EXPECT_EQ(ReportTexts(), std::vector<std::string>{
                                 "Vantagefield: Semantic Mask is ON. Each extract also renders "
                                 "a per-category color mask and uploads it with the 3D view."});
    EXPECT_EQ(FreeData(), NoError);
}

// A toggle whose value cannot reach settings.cfg changes nothing, and says so: the check mark and
// the next command keep what the file holds.
TEST_F(ShellCommandsTest, ToggleWhenSettingsCfgCannotBeWritten) {
    const std::string offOnDisk = "includeMask=false\n";
    struct Row {
        const char* what;
        std::function<void()> spoil;
        bool mask;  // what the file says, or the value in force without a readable file
    } rows[] = {
        {"the disk is full",
         [&] {
             vftest::WriteFile(SettingsFile(), offOnDisk);
             seams.Set([](Vantagefield::Seams& s) {
                 s.replacingFile = [](const std::string&) { throw std::bad_alloc(); };
             });
         },
         false},
        {"the file's name is taken by a folder",
         [&] { fs::create_directories(SettingsFile() / "blocker"); }, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        StartAddOn();
        r.spoil();
        Vantagefield::ReloadLocalSettings();
        host().ClearReport();
        const size_t warned = CountLog("Vantagefield: settings.cfg could not be written");
        ASSERT_EQ(host().InvokeMenu(32501, 1), NoError);
        EXPECT_EQ(Settings::Get().extract.includeMask, r.mask);
        EXPECT_EQ(Checked(32501, 1), r.mask);
        const auto report = host().Report();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].text,
                  "Vantagefield: the setting could not be saved (settings.cfg could not be "
                  "written), so it was not changed.");
        EXPECT_TRUE(report[0].alert);
        EXPECT_EQ(CountLog("Vantagefield: settings.cfg could not be written"), warned + 1);
        // The next command reads the file again and finds the same.
        Vantagefield::ReloadLocalSettings();
        EXPECT_EQ(Settings::Get().extract.includeMask, r.mask);
        EXPECT_EQ(Checked(32501, 1), r.mask);
        if (fs::is_regular_file(SettingsFile())) {
            EXPECT_EQ(vftest::ReadFile(SettingsFile()), offOnDisk);
        }
        EXPECT_EQ(FreeData(), NoError);
        seams.Reset();
        fs::remove_all(SettingsFile());
        FreshHost();
    }
}

TEST_F(ShellCommandsTest, SyncKeepsOtherFlagBitsAndSkipsAFailedRead) {
    StartAddOn();
    auto& x = Settings::Get().extract;
    x.includeMask = true;
    x.debugDump = true;
    x.maskSplitInstances = false;
    // Item 3 starts disabled and checked; item 2's read fails.
    API_MenuItemRef ref{32501, 3};
    GSFlags flags = API_MenuItemDisabled | API_MenuItemChecked | 0x100;
    ASSERT_EQ(ACAPI_MenuItem_SetMenuItemFlags(&ref, &flags), NoError);
    host().PlanFault({"ACAPI_MenuItem_GetMenuItemFlags", APIERR_GENERAL, 2});
    const GSFlags item2Before = ItemFlags(32501, 2);
    Vantagefield::SyncSettingsMenuChecks();
    EXPECT_TRUE(Checked(32501, 1));
    EXPECT_EQ(ItemFlags(32501, 2), item2Before);  // skipped
    EXPECT_EQ(ItemFlags(32501, 3), API_MenuItemDisabled | 0x100u);
    Vantagefield::SyncSettingsMenuChecks();
    EXPECT_TRUE(Checked(32501, 2));
    EXPECT_EQ(FreeData(), NoError);
}

TEST_F(ShellCommandsTest, ViewLogsOpensTheLogFolder) {
    StartAddOn();
    Vantagefield::Logger::Get().Shutdown();  // View Logs opens the log itself
    fs::remove_all(LogFolder());
    host().ClearReport();
    EXPECT_EQ(Vantagefield::DoViewLogs(), NoError);
    EXPECT_TRUE(fs::is_directory(LogFolder()));
    EXPECT_TRUE(Vantagefield::Logger::Get().IsOpen());
    EXPECT_EQ(OpenCalls(), (std::vector<std::vector<std::string>>{{LogFolder().string()}}));
    EXPECT_TRUE(ReportTexts().empty());

    FailOpener();
    EXPECT_EQ(Vantagefield::DoViewLogs(), NoError);
    const auto report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text, "Vantagefield: could not open the log folder.");
    EXPECT_TRUE(report[0].alert);
    EXPECT_EQ(FreeData(), NoError);
}

TEST_F(ShellCommandsTest, SettingsCommandWritesAndOpensSettingsCfg) {
    StartAddOn();
    Settings::Get().extract.highResLongEdge = 3072;
    host().ClearReport();
    EXPECT_EQ(Vantagefield::DoSettings(), NoError);
    const std::string cfg = vftest::ReadFile(SettingsFile());
    for (const char* key : {"webAppUrl=", "apiBaseUrl=", "lastLoginEmail=", "includeMask=",
                            "maskSplitInstances=", "highResLongEdge=3072", "debugDump=",
                            "includeSiteMesh=", "buildingOnly=", "excludeVegetation="}) {
        EXPECT_NE(cfg.find(std::string("\n") + key), std::string::npos) << key;
    }
    EXPECT_EQ(OpenCalls(), (std::vector<std::vector<std::string>>{{SettingsFile().string()}}));
    auto report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text,
              "Vantagefield: edit settings.cfg, save, then restart ARCHICAD (or reopen the panel) "
              "to apply your "
              "changes.");
    EXPECT_FALSE(report[0].alert);

    host().ClearReport();
    FailOpener();
    EXPECT_EQ(Vantagefield::DoSettings(), NoError);
    report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text,
              "Vantagefield: could not open the settings file:\n" + SettingsFile().string());
    EXPECT_TRUE(report[0].alert);
    EXPECT_EQ(FreeData(), NoError);
}

TEST_F(ShellCommandsTest, WorkCommandsReReadSettingsCfgFirst) {
    StartAddOn();
    struct Row {
        const char* name;
        GSErrCode (*command)();
        const char* logTag;  // the called module's log tag
        bool exports;        // runs the model export (no project is open: it fails and says so)
    } rows[] = {
        {"DoExtractView", Vantagefield::DoExtractView, "ExtractCommand: ", false},
        {"DoSendModel", Vantagefield::DoSendModel, "SendModel: ", false},  // no token: refused
        {"DoExportModel", Vantagefield::DoExportModel, "SendModel: ", true},
    };
    int edge = 1000;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ++edge;
        vftest::WriteFile(SettingsFile(), "highResLongEdge=" + std::to_string(edge) +
                                              "\nbuildingOnly=false\nincludeMask=false\n");
        Settings::Get().modelExport.buildingOnly = true;
        Settings::Get().extract.includeMask = true;
        Vantagefield::SyncSettingsMenuChecks();
        ASSERT_TRUE(Checked(32501, 1));
        host().ClearReport();
        const size_t logged = LogMessages().size();
        const int exportsBefore = host().CallCount(kExportMarker);
        EXPECT_EQ(r.command(), NoError);  // whatever the outcome
        EXPECT_EQ(Settings::Get().extract.highResLongEdge, edge);
        EXPECT_FALSE(Settings::Get().modelExport.buildingOnly);
        EXPECT_FALSE(Settings::Get().extract.includeMask);
        // The check mark shows what was read, so the next click turns the mask on.
        EXPECT_FALSE(Checked(32501, 1));
        EXPECT_TRUE(AnyStartsWith(Since(LogMessages(), logged), r.logTag));
        EXPECT_EQ(host().CallCount(kExportMarker) > exportsBefore, r.exports);
        const auto report = host().Report();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_TRUE(report[0].text.starts_with("Vantagefield: ")) << report[0].text;
        EXPECT_TRUE(report[0].alert);
    }
    EXPECT_EQ(FreeData(), NoError);
}

TEST_F(ShellCommandsTest, TriggerFileReachesItsCommandOnTheMainThread) {
    StartAddOn();
    host().ClearReport();
    vftest::WriteFile(SettingsFolder() / "trigger_export_model", "ignored content");
    // No project is open: the export runs, fails and says so.
    ASSERT_TRUE(host().RunUntil([&] { return !ReportTexts().empty(); }, 8s));
    EXPECT_GT(host().CallCount(kExportMarker), 0);
    EXPECT_FALSE(fs::exists(SettingsFolder() / "trigger_export_model"));
    EXPECT_EQ(
        CountLog(
            "TriggerFilePoller: trigger_export_model consumed -> DoExportModel on the main thread"),
        1u);
    EXPECT_EQ(ReportTexts().size(), 1u);
    // Any host call off the main thread would have been recorded (the fixture fails on it).
    EXPECT_TRUE(host().Violations().empty());
    EXPECT_EQ(FreeData(), NoError);
}

TEST_F(ShellCommandsTest, TheTokenIsNeverWrittenAnywhere) {
    const std::string token = "vf-token-7Q2xK9mZ4wPp1c";
    Settings::Get().SetAuthToken(token);
    StartAddOn();
    Settings::Get().lastLoginEmail = "ann@example.com";
    for (GSResID menu : {32500, 32501}) {
        for (Int16 item = 1; item <= (menu == 32500 ? 4 : 3); ++item)
            ASSERT_EQ(host().InvokeMenu(menu, item), NoError);
    }
    Vantagefield::DoSettings();
    Vantagefield::DoExportModel();
    vftest::WriteFile(SettingsFolder() / "trigger_extract", "");
    vftest::WriteFile(SettingsFolder() / "trigger_send_model", "");
    ASSERT_TRUE(
        host().RunUntil([&] { return !fs::exists(SettingsFolder() / "trigger_send_model"); }, 8s));
    host().RunFor(200ms);
    // The sends started above finish (they fail: no project is open) before the add-on stops.
    ASSERT_TRUE(host().RunUntil([] { return !Vantagefield::IsSendModelInProgress(); }, 30s));
    // So do the extractions (no 3D window), with their messages.
    ASSERT_TRUE(host().RunUntil([] { return !Vantagefield::IsExtractInProgress(); }, 30s));
    host().RunUntilIdle();
    Settings::Get().Save();  // even the preferences block leaves the token out
    EXPECT_EQ(FreeData(), NoError);
    EXPECT_EQ(Settings::Get().AuthToken(), token);  // in memory only

    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(vftest::ReadFile(e.path()).find(token), std::string::npos) << e.path();
    }
    EXPECT_GE(files, 2u);  // at least the log and settings.cfg were searched
    EXPECT_TRUE(fs::exists(SettingsFile()));
    for (const auto& t : ReportTexts()) EXPECT_EQ(t.find(token), std::string::npos) << t;
    const auto prefs = host().Preferences();
    EXPECT_EQ(std::string(prefs.begin(), prefs.end()).find(token), std::string::npos);
}

}  // namespace
