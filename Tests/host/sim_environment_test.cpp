// The environment operations of the simulated host as the host's reference has them: the report
// window's format, modeless-window registration, the project information and who owns its
// members, special folders and the current window's fixed name fields.
#include "ProjectFixture.h"

namespace {

using vftest::HostTest;

class SimEnvironmentTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        host().SetProject(vftest::BuildSmallProject().project);
    }
    std::string LastReport() const {
        const auto texts = ReportTexts();
        return texts.empty() ? std::string("(none)") : texts.back();
    }
};

TEST_F(SimEnvironmentTest, ReportTextIsAPrintfFormat) {
    ACAPI_WriteReport("%s", false, "Vantagefield: quota 100% used");
    EXPECT_EQ(LastReport(), "Vantagefield: quota 100% used");
    ACAPI_WriteReport("%d%% of %s", false, 42, "Grundri\xC3\x9F");
    EXPECT_EQ(LastReport(), "42% of Grundri\xC3\x9F");
    ACAPI_WriteReport("%5.2f|%-4d|%x|%c|%*d", false, 3.14159, 7, 255, 'z', 3, 5);
    EXPECT_EQ(LastReport(), " 3.14|7   |ff|z|  5");
    const GS::UniString text("a UniString, 50% off");
    ACAPI_WriteReport("%s", true, text.ToCStr().Get());
    EXPECT_EQ(LastReport(), "a UniString, 50% off");
    EXPECT_TRUE(host().Report().back().alert);
    // A % that begins no conversion stands as written; %n is not carried out.
    ACAPI_WriteReport("ends in 100%", false);
    EXPECT_EQ(LastReport(), "ends in 100%");
    ACAPI_WriteReport("a %y b", false);
    EXPECT_EQ(LastReport(), "a %y b");
    int untouched = 7;
    ACAPI_WriteReport("a%nb", false, &untouched);
    EXPECT_EQ(LastReport(), "ab");
    EXPECT_EQ(untouched, 7);
}

GSErrCode Callback(Int32, API_PaletteMessageID, GS::IntPtr) {
    return NoError;
}

TEST_F(SimEnvironmentTest, AModelessWindowIsRegisteredOnceUntilItsRegistrationEnds) {
    const API_Guid guid = GS::StringToGuid("{0A0B0C0D-0001-0002-0003-000400050006}");
    EXPECT_EQ(ACAPI_RegisterModelessWindow(5, Callback, 0, guid), NoError);
    EXPECT_EQ(ACAPI_RegisterModelessWindow(5, Callback, 0, guid), APIERR_BADID);
    EXPECT_EQ(ACAPI_RegisterModelessWindow(6, Callback, 0), NoError);  // the GUID is optional
    EXPECT_EQ(ACAPI_RegisterModelessWindow(7, nullptr, 0), APIERR_BADPARS);
    ASSERT_EQ(host().ModelessWindows().size(), 2u);
    EXPECT_EQ(host().ModelessWindows()[1].guid, APINULLGuid);
    EXPECT_EQ(ACAPI_UnregisterModelessWindow(5), NoError);
    EXPECT_EQ(ACAPI_UnregisterModelessWindow(5), APIERR_BADID);
    EXPECT_EQ(ACAPI_RegisterModelessWindow(5, Callback, 0, guid), NoError);
    EXPECT_EQ(ACAPI_UnregisterModelessWindow(5), NoError);
    EXPECT_EQ(ACAPI_UnregisterModelessWindow(6), NoError);
    EXPECT_TRUE(host().ModelessWindows().empty());
}

TEST_F(SimEnvironmentTest, ProjectInformationIsOwnedByItsRecord) {
    const std::string path = (root / "House.pln").string();
    host().SetProjectInfo({false, false, "House.pln", path});
    const int before = vfsim::LiveHandedOut();
    {
        API_ProjectInfo info;
        ASSERT_EQ(ACAPI_ProjectOperation_Project(&info), NoError);
        EXPECT_FALSE(info.untitled);
        ASSERT_NE(info.projectName, nullptr);
        EXPECT_EQ(info.projectName->ToUtf8(), "House.pln");
        ASSERT_NE(info.projectPath, nullptr);
        EXPECT_EQ(info.projectPath->ToUtf8(), path);
        ASSERT_NE(info.location, nullptr);
        GS::UniString located;
        ASSERT_EQ(info.location->ToPath(&located), NoError);
        EXPECT_EQ(located.ToUtf8(), path);
        EXPECT_EQ(info.location_team, nullptr);
        EXPECT_EQ(vfsim::LiveHandedOut(), before + 3);
    }
    EXPECT_EQ(vfsim::LiveHandedOut(), before);  // the record deleted them

    // A record that is never destroyed keeps them: the restore point counts them.
    auto point = host().TakeRestorePoint();
    auto* kept = new API_ProjectInfo;
    ASSERT_EQ(ACAPI_ProjectOperation_Project(kept), NoError);
    expectViolations = true;
    EXPECT_FALSE(host().VerifyRestored(point, "keep"));
    ASSERT_EQ(host().Violations().size(), 1u);
    EXPECT_EQ(host().Violations()[0].check, vfsim::Check::LocationLeaked);
    EXPECT_NE(host().Violations()[0].detail.find("from ACAPI_ProjectOperation_Project"),
              std::string::npos);
    delete kept;
    host().ClearViolations();
    EXPECT_TRUE(host().VerifyRestored(point, "released"));

    host().SetProjectInfo({true, false, "", ""});  // untitled: nothing is handed out
    API_ProjectInfo untitled;
    ASSERT_EQ(ACAPI_ProjectOperation_Project(&untitled), NoError);
    EXPECT_TRUE(untitled.untitled);
    EXPECT_EQ(untitled.projectName, nullptr);
    EXPECT_EQ(untitled.location, nullptr);
    EXPECT_EQ(ACAPI_ProjectOperation_Project(nullptr), APIERR_BADPARS);
    host().SetProject(nullptr);
    EXPECT_EQ(ACAPI_ProjectOperation_Project(&untitled), APIERR_NOPLAN);
}

TEST_F(SimEnvironmentTest, SpecialFoldersTheHostHasAndHasNot) {
    struct Row {
        API_SpecFolderID id;
        GSErrCode code;
    } rows[] = {
        {API_TemporaryFolderID, NoError},      {API_ApplicationFolderID, NoError},
        {API_UserDocumentsFolderID, NoError},  {API_ApplicationPrefsFolderID, APIERR_REFUSEDPAR},
        {API_HelpFolderID, APIERR_REFUSEDPAR}, {static_cast<API_SpecFolderID>(99), APIERR_BADPARS},
    };
    for (auto r : rows) {
        SCOPED_TRACE(static_cast<int>(r.id));
        IO::Location location;
        EXPECT_EQ(ACAPI_ProjectSettings_GetSpecFolder(&r.id, &location), r.code);
        EXPECT_EQ(location.IsEmpty(), r.code != NoError);
    }
    GS::UniString path;
    API_SpecFolderID temp = API_TemporaryFolderID;
    IO::Location location;
    ASSERT_EQ(ACAPI_ProjectSettings_GetSpecFolder(&temp, &location), NoError);
    ASSERT_EQ(location.ToPath(&path), NoError);
    EXPECT_EQ(path.ToUtf8(), host().TempFolder().string());
}

TEST_F(SimEnvironmentTest, TheCurrentWindowNamesAreFixedUnicodeFields) {
    host().SetCurrentWindow(APIWind_3DModelID, "3D / Grundri\xC3\x9F");
    API_WindowInfo w;
    ASSERT_EQ(ACAPI_Window_GetCurrentWindow(&w), NoError);
    EXPECT_EQ(w.typeID, APIWind_3DModelID);
    EXPECT_EQ(GS::UniString(w.name).ToUtf8(), "3D / Grundri\xC3\x9F");
    EXPECT_EQ(GS::UniString(w.title).ToUtf8(), "3D / Grundri\xC3\x9F");
    EXPECT_EQ(w.databaseUnId.elemSetId, APINULLGuid);
    // A name longer than the field is cut to fit beside its terminating zero.
    host().SetCurrentWindow(APIWind_3DModelID, std::string(300, 'n'));
    ASSERT_EQ(ACAPI_Window_GetCurrentWindow(&w), NoError);
    EXPECT_EQ(GS::UniString(w.name).ToUtf8(), std::string(API_UniLongNameLen - 1, 'n'));
}

}  // namespace
