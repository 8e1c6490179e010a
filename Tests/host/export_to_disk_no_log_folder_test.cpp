// The export to disk when the logger never resolved its folder. A program of its own: once the
// logger has found its folder in a process, it keeps it.
#include "Export/ModelExportStep.h"
#include "Export/SendModelCommand.h"
#include "Logger/Logger.h"
#include "TestSeams.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

class NoLogFolderTest : public vftest::HostTest {
protected:
    vftest::TestSeams seams;
};

TEST_F(NoLogFolderTest, TheSummaryEndsAfterTheSizeAndNoCopyIsWritten) {
    ASSERT_TRUE(Vantagefield::Logger::Get().LogDir().empty());
    seams.Set([&](Vantagefield::Seams& s) {
        s.exportModel = [](const Vantagefield::ModelExportOptions&) {
            Vantagefield::ModelExportResult r;
            r.stats.triangles = 12345;
            r.glb.assign(2621440, 0x2A);
            return r;
        };
    });

    EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);

    const auto report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text, "Vantagefield: model exported. 12345 triangles, 2.5 MB.");
    EXPECT_FALSE(report[0].alert);
    EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        EXPECT_NE(e.path().filename(), "last_model.glb") << e.path();
    }
}

}  // namespace
