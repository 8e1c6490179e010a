// 3D sights: creation, selection with the previous sight returned, deletion, and the model
// generated into a sight: only the listed elements, each component its own model element.
#include <thread>

#include "ProjectFixture.h"

namespace vftest {
namespace {

class ProjectSightTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        p = BuildSmallProject();
        host().SetProject(p.project);
    }

    // Type codes and identifiers of a model's elements, in order.
    static std::vector<std::pair<int, API_Guid>> Contents(const ModelerAPI::Model& m) {
        std::vector<std::pair<int, API_Guid>> out;
        for (Int32 i = 1; i <= m.GetElementCount(); ++i) {
            ModelerAPI::Element e;
            m.GetElement(i, &e);
            out.push_back({e.GetType(), e.GetElemGuid()});
        }
        return out;
    }

    size_t BadHandleViolations() const {
        size_t n = 0;
        for (const auto& v : vfsim::Host::Get().Violations())
            n += v.check == vfsim::Check::BadHandle;
        return n;
    }

    SmallProject p;
};

TEST_F(ProjectSightTest, SelectionReturnsThePreviousSightAndIsRestored) {
    const UInt64 hostSight = p.project->SelectedSight();
    void *sight = nullptr, *previous = nullptr;
    ASSERT_EQ(ACAPI_Sight_CreateSight(&sight), NoError);
    ASSERT_NE(sight, nullptr);
    EXPECT_EQ(p.project->SelectedSight(), hostSight) << "creating does not select";
    ASSERT_EQ(ACAPI_Sight_SelectSight(sight, &previous), NoError);
    EXPECT_NE(p.project->SelectedSight(), hostSight);
    void* again = nullptr;
    ASSERT_EQ(ACAPI_Sight_SelectSight(sight, &again), NoError);
    EXPECT_EQ(again, sight) << "selecting the selected sight returns it";
    EXPECT_EQ(ACAPI_Sight_DeleteSight(sight), APIERR_REFUSEDCMD)
        << "the selected sight is not deleted";
    void* back = nullptr;
    ASSERT_EQ(ACAPI_Sight_SelectSight(previous, &back), NoError);
    EXPECT_EQ(back, sight);
    EXPECT_EQ(p.project->SelectedSight(), hostSight);
    EXPECT_EQ(ACAPI_Sight_DeleteSight(previous), APIERR_REFUSEDCMD) << "the host's own sight stays";
    EXPECT_EQ(ACAPI_Sight_DeleteSight(sight), NoError);
    EXPECT_EQ(p.project->CreatedSightCount(), 0u);
    EXPECT_EQ(BadHandleViolations(), 0u);
}

TEST_F(ProjectSightTest, StaleAndForeignSightHandlesAreViolations) {
    expectViolations = true;
    void* sight = nullptr;
    ASSERT_EQ(ACAPI_Sight_CreateSight(&sight), NoError);
    ASSERT_EQ(ACAPI_Sight_DeleteSight(sight), NoError);
    EXPECT_EQ(ACAPI_Sight_DeleteSight(sight), APIERR_BADID);
    EXPECT_EQ(ACAPI_Sight_SelectSight(sight, nullptr), APIERR_BADID);
    // A sight of another project is no sight of this one.
    void* other = nullptr;
    ASSERT_EQ(ACAPI_Sight_CreateSight(&other), NoError);
    host().SetProject(BuildSmallProject().project);
    EXPECT_EQ(ACAPI_Sight_SelectSight(other, nullptr), APIERR_BADID);
    EXPECT_EQ(BadHandleViolations(), 3u);
    // Null is a bad parameter, not a stale handle.
    EXPECT_EQ(ACAPI_Sight_SelectSight(nullptr, nullptr), APIERR_BADPARS);
    EXPECT_EQ(ACAPI_Sight_DeleteSight(nullptr), APIERR_BADPARS);
    EXPECT_EQ(ACAPI_Sight_CreateSight(nullptr), APIERR_BADPARS);
    EXPECT_EQ(BadHandleViolations(), 3u);
}

TEST_F(ProjectSightTest, GeneratesOnlyTheListedElementsWithSeparateComponents) {
    struct Row {
        const char* what;
        GS::Array<API_Guid> list;
        std::vector<std::pair<int, API_Guid>> expected;
    };
    const std::vector<Row> rows = {
        {"a wall and a curtain wall",
         {p.wall, p.curtainWall},
         {{1, p.wall}, {4, p.curtainWall}, {5, p.frame}, {6, p.panel}}},
        {"list order", {p.slab, p.wall}, {{2, p.slab}, {1, p.wall}}},
        {"an element listed twice", {p.wall, p.wall}, {{1, p.wall}}},
        {"a part on its own", {p.panel}, {{6, p.panel}}},
        {"a part and its owner",
         {p.panel, p.curtainWall},
         {{4, p.curtainWall}, {5, p.frame}, {6, p.panel}}},
        {"a hidden-layer element when listed", {p.hiddenObject}, {{15, p.hiddenObject}}},
        {"a 2D element has no model", {p.text}, {}},
        {"nothing", {}, {}},
    };
    for (const Row& r : rows) {
        ModelerAPI::Model model;
        GenerateInto(&model, r.list);
        EXPECT_EQ(Contents(model), r.expected) << r.what;
    }
}

TEST_F(ProjectSightTest, UnknownIdentifierGeneratesNothing) {
    void *sight = nullptr, *previous = nullptr;
    ASSERT_EQ(ACAPI_Sight_CreateSight(&sight), NoError);
    ASSERT_EQ(ACAPI_Sight_SelectSight(sight, &previous), NoError);
    ASSERT_EQ(ACAPI_ModelAccess_GenerateModelWithSeparateComponents({p.wall}), NoError);
    const API_Guid unknown = GS::StringToGuid("{01234567-89AB-4CDE-8F01-23456789ABCD}");
    EXPECT_EQ(ACAPI_ModelAccess_GenerateModelWithSeparateComponents({p.slab, unknown}),
              APIERR_BADID);
    ModelerAPI::Model model;
    ASSERT_EQ(ACAPI_Sight_GetSelectedSightModel(model), NoError);
    EXPECT_EQ(Contents(model), (std::vector<std::pair<int, API_Guid>>{{1, p.wall}}))
        << "the sight keeps its model";
    ASSERT_EQ(ACAPI_Sight_SelectSight(previous, nullptr), NoError);
    ASSERT_EQ(ACAPI_Sight_DeleteSight(sight), NoError);
}

TEST_F(ProjectSightTest, TheHostsOwnSightShowsTheWindowAndIsNotGeneratedInto) {
    ModelerAPI::Model model;
    ASSERT_EQ(ACAPI_Sight_GetSelectedSightModel(model), NoError);
    EXPECT_EQ(Contents(model), (std::vector<std::pair<int, API_Guid>>{{1, p.wall},
                                                                      {2, p.slab},
                                                                      {15, p.lockedObject},
                                                                      {4, p.curtainWall},
                                                                      {5, p.frame},
                                                                      {6, p.panel},
                                                                      {12, p.mixed}}));
    EXPECT_EQ(ACAPI_ModelAccess_GenerateModelWithSeparateComponents({p.wall}), APIERR_REFUSEDCMD);
    // A new sight is empty until generated into.
    void *sight = nullptr, *previous = nullptr;
    ASSERT_EQ(ACAPI_Sight_CreateSight(&sight), NoError);
    ASSERT_EQ(ACAPI_Sight_SelectSight(sight, &previous), NoError);
    ASSERT_EQ(ACAPI_Sight_GetSelectedSightModel(model), NoError);
    EXPECT_EQ(model.GetElementCount(), 0);
    ASSERT_EQ(ACAPI_Sight_SelectSight(previous, nullptr), NoError);
    ASSERT_EQ(ACAPI_Sight_DeleteSight(sight), NoError);
}

TEST_F(ProjectSightTest, PlannedFaultsAndOtherThreads) {
    host().PlanFault({"ACAPI_Sight_SelectSight", APIERR_REFUSEDCMD, 1});
    void *sight = nullptr, *previous = nullptr;
    ASSERT_EQ(ACAPI_Sight_CreateSight(&sight), NoError);
    EXPECT_EQ(ACAPI_Sight_SelectSight(sight, &previous), APIERR_REFUSEDCMD);
    EXPECT_EQ(previous, nullptr) << "a failed selection returns nothing";
    EXPECT_EQ(p.project->SelectedSight(), p.project->HostSight());
    EXPECT_EQ(ACAPI_Sight_DeleteSight(sight), NoError);

    expectViolations = true;
    GSErrCode offThread = NoError;
    std::thread([&] { offThread = ACAPI_Sight_CreateSight(&sight); }).join();
    EXPECT_EQ(offThread, APIERR_WRONGTHREAD);
    ASSERT_EQ(host().Violations().size(), 1u);
    EXPECT_EQ(host().Violations()[0].check, vfsim::Check::MainThread);
}

}  // namespace
}  // namespace vftest
