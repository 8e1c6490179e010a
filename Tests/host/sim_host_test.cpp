// The simulated host itself, proven with the test bundle: loading, the event loop, the
// main-thread checker, fault injection and host state.
#include <thread>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using vftest::HostTest;

std::string TestBundle(const char* name) {
    return std::string(VF_TESTBUNDLE_DIR) + "/" + name;
}

class SimHostTest : public HostTest {};

TEST_F(SimHostTest, LoadsBundleAndCallsEntryFunctionsInOrder) {
    std::string err;
    ASSERT_TRUE(host().LoadAddOn(TestBundle("vftest_bundle.so"), &err)) << err;
    EXPECT_EQ(ReportTexts(),
              (std::vector<std::string>{"test: CheckEnvironment", "test: RegisterInterface",
                                        "test: Initialize"}));
    EXPECT_EQ(host().AddOnInfo().name.ToUtf8(), "Test Bundle");
    EXPECT_EQ(host().AddOnInfo().description.ToUtf8(), "Proves the simulated host");
    ASSERT_TRUE(host().Menu(32700));
    EXPECT_EQ(host().Menu(32700)->items.size(), 21u);
    EXPECT_EQ(host().QuitAddOn(), NoError);
    EXPECT_EQ(host().CurrentAddOn(), nullptr);
}

TEST_F(SimHostTest, RefusesBrokenBundlesWithClearMessages) {
    struct Row {
        std::string bundle;
        std::string message;
    } rows[] = {
        {TestBundle("vftest_noinit.so"), "lacks the entry function Initialize"},
        {TestBundle("not_a_library.so"), "cannot load add-on bundle"},
        {TestBundle("missing.so"), "does not exist"},
    };
    for (const auto& r : rows) {
        std::string err;
        EXPECT_FALSE(host().LoadAddOn(r.bundle, &err)) << r.bundle;
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

TEST_F(SimHostTest, ModuleCommandsPostedFromBackgroundRunInOrderOnTheMainThread) {
    std::string err;
    ASSERT_TRUE(host().LoadAddOn(TestBundle("vftest_bundle.so"), &err)) << err;
    host().ClearReport();
    EXPECT_EQ(host().InvokeMenu(32700, 2), NoError);
    ASSERT_TRUE(host().RunUntil([&] { return ReportTexts().size() == 3; }, 5s));
    EXPECT_EQ(ReportTexts(), (std::vector<std::string>{"test: delivered 1", "test: delivered 2",
                                                       "test: delivered 3"}));
    host().QuitAddOn();
}

TEST_F(SimHostTest, HostCallOffTheMainThreadIsAViolation) {
    expectViolations = true;
    std::string err;
    ASSERT_TRUE(host().LoadAddOn(TestBundle("vftest_bundle.so"), &err)) << err;
    host().ClearReport();
    host().InvokeMenu(32700, 3);
    auto v = host().Violations();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].check, vfsim::Check::MainThread);
    EXPECT_NE(v[0].detail.find("ACAPI_WriteReport"), std::string::npos);
    EXPECT_TRUE(ReportTexts().empty());  // the call did nothing
    host().QuitAddOn();
}

TEST_F(SimHostTest, EventLoopRunsEventsAndTimersInOrder) {
    std::vector<int> order;
    host().PostTimer(60ms, [&] { order.push_back(3); });
    host().PostTimer(30ms, [&] { order.push_back(2); });
    host().PostEvent([&] { order.push_back(1); });
    std::thread([&] { host().PostEvent([&] { order.push_back(4); }); }).join();
    EXPECT_TRUE(host().RunUntil([&] { return order.size() == 4; }, 2s));
    EXPECT_EQ(order, (std::vector<int>{1, 4, 2, 3}));
    EXPECT_EQ(host().RunUntilIdle(), 0u);
}

TEST_F(SimHostTest, FaultPlanFailsTheNthCallOrFromThenOn) {
    AttachAddOnResources();
    API_MenuItemRef ref{32500, 1};
    GSFlags flags = 0;
    ASSERT_EQ(ACAPI_MenuItem_RegisterMenu(32500, 0, MenuCode_UserDef, 0), NoError);
    host().PlanFault({"ACAPI_MenuItem_GetMenuItemFlags", APIERR_BADINDEX, 2, false});
    EXPECT_EQ(ACAPI_MenuItem_GetMenuItemFlags(&ref, &flags), NoError);
    EXPECT_EQ(ACAPI_MenuItem_GetMenuItemFlags(&ref, &flags), APIERR_BADINDEX);
    EXPECT_EQ(ACAPI_MenuItem_GetMenuItemFlags(&ref, &flags), NoError);
    // An operation without a result does nothing under a fault.
    host().PlanFault({"ACAPI_WriteReport", APIERR_GENERAL, 1, true});
    ACAPI_WriteReport("a", false);
    ACAPI_WriteReport("b", false);
    host().ClearFaults();
    ACAPI_WriteReport("c", false);
    EXPECT_EQ(ReportTexts(), std::vector<std::string>{"c"});
    EXPECT_EQ(host().CallCount("ACAPI_WriteReport"), 3);
}

// A throwing operation as the modeller's are written.
int ModelerLikeOp() {
    VFSIM_ENTER_THROWING("ModelerAPI::Test::Op");
    return 1;
}

TEST_F(SimHostTest, PlannedThrowMakesModelerOperationsThrow) {
    host().PlanFault({"ModelerAPI::Test::Op", NoError, 2, false, true});
    EXPECT_EQ(ModelerLikeOp(), 1);
    EXPECT_THROW(ModelerLikeOp(), vfsim::ModelerFault);
    EXPECT_EQ(ModelerLikeOp(), 1);
}

TEST_F(SimHostTest, MenuFlagsPreferencesAndCommunicationBehaveAsTheHost) {
    AttachAddOnResources();
    // Menus must be registered from the add-on's resources before a handler is installed.
    EXPECT_EQ(
        ACAPI_MenuItem_InstallMenuHandler(32500, [](const API_MenuParams*) { return NoError; }),
        APIERR_BADID);
    EXPECT_EQ(ACAPI_MenuItem_RegisterMenu(31999, 0, MenuCode_UserDef, 0), APIERR_BADPARS);
    ASSERT_EQ(ACAPI_MenuItem_RegisterMenu(32501, 0, MenuCode_UserDef, 0), NoError);
    API_MenuItemRef ref{32501, 2};
    GSFlags f = API_MenuItemChecked | 0x100;
    EXPECT_EQ(ACAPI_MenuItem_SetMenuItemFlags(&ref, &f), NoError);
    EXPECT_EQ(host().Menu(32501)->items[1].flags, API_MenuItemChecked | 0x100);
    API_MenuItemRef bad{32501, 9};
    EXPECT_EQ(ACAPI_MenuItem_GetMenuItemFlags(&bad, &f), APIERR_BADINDEX);

    Int32 version = -1;
    GSSize size = -1;
    EXPECT_EQ(ACAPI_GetPreferences(&version, &size, nullptr), NoError);
    EXPECT_EQ(size, 0);
    const char blob[] = "abc";
    EXPECT_EQ(ACAPI_SetPreferences(2, 3, blob), NoError);
    char back[3] = {};
    size = 3;
    EXPECT_EQ(ACAPI_GetPreferences(&version, &size, back), NoError);
    EXPECT_EQ(version, 2);
    EXPECT_EQ(std::string(back, 3), "abc");

    const GSType cmd = MakeFourCC('V', 'F', 'D', 'm');
    EXPECT_EQ(cmd, 0x5646446Du);
    API_ModulID wrong{1, 2};
    EXPECT_EQ(ACAPI_AddOnAddOnCommunication_RegisterSupportedService(cmd, 1), NoError);
    EXPECT_EQ(
        ACAPI_AddOnAddOnCommunication_CallFromEventLoop(&wrong, cmd, 1, nullptr, true, nullptr),
        APIERR_MODULNOTINSTALLED);
}

TEST(UniStringTest, ConvertsBetweenUtf8AndUtf16) {
    struct Row {
        std::string utf8;
        size_t units;
        std::string back;
    } rows[] = {
        {"", 0, ""},
        {"plain", 5, "plain"},
        {"3D / Alle Ansichten \xC3\xA4", 21, "3D / Alle Ansichten \xC3\xA4"},
        {"\xF0\x9F\x8F\xA0 house", 8, "\xF0\x9F\x8F\xA0 house"},  // a surrogate pair
        {"bad \xFF byte", 10, "bad \xEF\xBF\xBD byte"},           // U+FFFD
        {"\xC0\xAF", 2, "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong form refused
    };
    for (const auto& r : rows) {
        GS::UniString s(r.utf8);
        EXPECT_EQ(s.GetLength(), r.units) << r.utf8;
        EXPECT_EQ(s.ToUtf8(), r.back);
        EXPECT_STREQ(s.ToCStr().Get(), r.back.c_str());
    }
}

TEST(GuidTest, ParsesAndFormats) {
    API_Guid g = GS::StringToGuid("{B8E5B0B0-1C2D-4E5F-9A7B-0C1D2E3F4A5B}");
    EXPECT_EQ(g.time_low, 0xB8E5B0B0u);
    EXPECT_EQ(g.node[5], 0x5B);
    EXPECT_EQ(GS::GuidToString(g), "B8E5B0B0-1C2D-4E5F-9A7B-0C1D2E3F4A5B");
    EXPECT_EQ(GS::StringToGuid("{nonsense}"), API_Guid{});
}

}  // namespace
