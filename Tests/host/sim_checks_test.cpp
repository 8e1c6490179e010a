// The simulator's strict checks fire: the test bundle breaks each rule on purpose.
#include <set>

#include "ProjectFixture.h"

namespace {

using vftest::HostTest;

class SimChecksTest : public HostTest {
protected:
    void LoadBrokenBundle() {
        host().SetProject(vftest::BuildSmallProject().project);
        std::string err;
        ASSERT_TRUE(host().LoadAddOn(std::string(VF_TESTBUNDLE_DIR) + "/vftest_bundle.so", &err))
            << err;
    }
    std::set<vfsim::Check> Fired() const {
        std::set<vfsim::Check> out;
        for (const auto& v : vfsim::Host::Get().Violations()) out.insert(v.check);
        return out;
    }
};

TEST_F(SimChecksTest, CatalogueNamesEveryCheckOnce) {
    std::set<std::string> ids;
    for (const auto& c : vfsim::CheckCatalogue()) {
        EXPECT_TRUE(ids.insert(c.id).second) << c.id;
        EXPECT_GT(std::string(c.description).size(), 10u);
    }
    EXPECT_EQ(ids.size(), 10u);
}

TEST_F(SimChecksTest, EachBrokenRuleFiresItsCheck) {
    expectViolations = true;
    LoadBrokenBundle();
    struct Row {
        Int16 item;
        vfsim::Check check;
    } rows[] = {
        {3, vfsim::Check::MainThread},
        {5, vfsim::Check::RestoreSight},
        {6, vfsim::Check::TempFilesLeaked},
    };
    for (const auto& r : rows) {
        host().ClearViolations();
        auto before = host().TakeRestorePoint();
        ASSERT_EQ(host().InvokeMenu(32700, r.item), NoError);
        host().VerifyRestored(before, "menu item " + std::to_string(r.item));
        EXPECT_EQ(Fired(), std::set<vfsim::Check>{r.check}) << "item " << r.item;
    }
    host().ClearViolations();
    host().QuitAddOn();
}

TEST_F(SimChecksTest, WellBehavedCommandsPassTheRestorationCheck) {
    LoadBrokenBundle();
    auto before = host().TakeRestorePoint();
    host().InvokeMenu(32700, 1);
    API_SightPtr mine = nullptr, previous = nullptr;
    ASSERT_EQ(ACAPI_Sight_CreateSight(&mine), NoError);
    ASSERT_EQ(ACAPI_Sight_SelectSight(mine, &previous), NoError);
    ASSERT_EQ(ACAPI_Sight_SelectSight(previous, nullptr), NoError);
    ASSERT_EQ(ACAPI_Sight_DeleteSight(mine), NoError);
    EXPECT_TRUE(host().VerifyRestored(before, "good"));
    host().QuitAddOn();
}

TEST_F(SimChecksTest, RunningTheEventLoopFromAnEventIsAViolation) {
    expectViolations = true;
    bool inner = false;
    host().PostEvent([&] {
        host().RunFor(std::chrono::milliseconds(1));
        inner = true;
    });
    host().RunUntilIdle();
    EXPECT_TRUE(inner);
    EXPECT_EQ(Fired(), std::set<vfsim::Check>{vfsim::Check::EventLoopReentry});
}

TEST_F(SimChecksTest, SecretInAFileUnderHomeIsALeak) {
    expectViolations = true;
    const std::string token = "tok-3f9a1c-recognisable";
    vftest::WriteFile(home / "Library" / "notes.txt", "nothing here");
    EXPECT_TRUE(host().ScanForSecret(home, token));
    vftest::WriteFile(home / "Library" / "logs" / "x.log", "Bearer " + token + "\n");
    EXPECT_FALSE(host().ScanForSecret(home, token));
    EXPECT_EQ(Fired(), std::set<vfsim::Check>{vfsim::Check::TokenLeaked});
    EXPECT_FALSE(host().ScanForSecret(home, ""));
}

}  // namespace
