// The add-on without HOME: no log, no settings.cfg, no poller, and the commands that need the
// folders say so. Its own program, so that no earlier test has resolved the log folder.
#include "Commands/Commands.h"
#include "ShellFixture.h"

namespace {

using namespace shelltest;

class ShellNoHomeTest : public ShellTest {};

TEST_F(ShellNoHomeTest, StartsAndReportsTheMissingFolders) {
    vftest::ScopedEnv noHome("HOME", std::nullopt);
    StartAddOn();
    EXPECT_FALSE(Vantagefield::Logger::Get().IsOpen());
    EXPECT_EQ(Vantagefield::Logger::Get().LogDir(), "");
    EXPECT_FALSE(Vantagefield::TriggerFilePoller::IsRunning());
    EXPECT_EQ(host().ModelessWindows().size(), 1u);
    EXPECT_EQ(Vantagefield::Settings::Get().LocalConfigPath(), "");

    host().ClearReport();
    EXPECT_EQ(Vantagefield::DoSettings(), NoError);
    EXPECT_EQ(host().InvokeMenu(32500, 4), NoError);  // View Logs
    EXPECT_EQ(host().InvokeMenu(32501, 1), NoError);  // a toggle still works in memory
    const auto report = host().Report();
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0].text, "Vantagefield: could not resolve the settings folder.");
    EXPECT_TRUE(report[0].alert);
    EXPECT_EQ(report[1].text, "Vantagefield: could not open the log folder.");
    EXPECT_TRUE(report[1].alert);
    EXPECT_EQ(report[2].text, "Vantagefield: Semantic Mask is OFF (uploads the 3D view only).");
    EXPECT_FALSE(Checked(32501, 1));

    EXPECT_TRUE(OpenCalls().empty());
    // Nothing was written into the (unset) home folder.
    EXPECT_TRUE(fs::is_empty(home));
    EXPECT_EQ(FreeData(), NoError);
}

}  // namespace
