// Under a comma-decimal locale, as a host may set one, every number the add-on writes into a
// message, a log line or a file reads as in the C locale: the message tables, settings.cfg, the
// begin request, and an export and a mask of the demo house, held against the same in C.
#include <cstdio>
#include <regex>
#include <sstream>

#include "Commands/Commands.h"
#include "Export/ModelExportStep.h"
#include "Export/ModelUploadPayload.h"
#include "Export/SendModelCommand.h"
#include "Export/SendModelUpload.h"
#include "Extract/RatioMask.h"
#include "Project/ProjectFile.h"
#include "ShellFixture.h"
#include "ViewExtractor/ViewExtractor.h"

namespace {

using namespace shelltest;

class CommaLocaleTest : public ShellTest {
protected:
    // Sets the comma locale for the rest of the test.
    void UseCommaLocale() {
        comma.emplace();
        ASSERT_EQ(comma->error(), "");
        // It is in force: C and C++ formatting follow it.
        char c[16];
        std::snprintf(c, sizeof c, "%.1f", 2.5);
        ASSERT_STREQ(c, "2,5");
        std::ostringstream cxx;
        cxx << 2048;
        ASSERT_EQ(cxx.str(), "2.048");
    }
    void TearDown() override {
        comma.reset();
        ShellTest::TearDown();
    }
    std::optional<vftest::ScopedCommaLocale> comma;
};

TEST_F(CommaLocaleTest, MessageTablesKeepTheirDecimalPoint) {
    UseCommaLocale();
    Vantagefield::ModelUploadMetadata m;
    m.bboxX = 1.5;
    m.bboxY = 12345.25;
    m.bboxZ = 0.125;
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } rows[] = {
        {"MB", Vantagefield::FormatModelFileSize(2621440), "2.5 MB"},
        {"KB", Vantagefield::FormatModelFileSize(1500), "1 KB"},
        {"summary", Vantagefield::BuildModelExportSummary(12345, 2621440, ""),
         "Vantagefield: model exported. 12345 triangles, 2.5 MB."},
        {"too large", Vantagefield::BuildModelTooLargeMessage(209715201),
         "Vantagefield: this model is too large to send (200.0 MB, the limit is 200 MB). Hide "
         "some layers and try again."},
        {"metres", Vantagefield::FormatMeters(1.5), "1.5"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.text, r.expected) << r.what;
    const std::string begin = Vantagefield::BuildBeginJson(m);
    EXPECT_NE(begin.find("\"bbox_m\":{\"x\":1.5,\"y\":12345.25,\"z\":0.125},"), std::string::npos)
        << begin;

    std::ostringstream cfg;
    cfg.imbue(std::locale());  // the stream the add-on gets has the locale in force
    ASSERT_TRUE(Vantagefield::Settings::Get().WriteLocalFile(cfg));
    EXPECT_NE(cfg.str().find("\nhighResLongEdge=2048\n"), std::string::npos) << cfg.str();
}

// The demo house exported, captured and masked twice, in the C locale and then in the comma locale:
// the report, the log and the .glb are the same both times.
TEST_F(CommaLocaleTest, AnExportAndAMaskWriteWhatTheyWriteInTheCLocale) {
    std::string error;
    auto project =
        vfsim::LoadProject(fs::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error);
    ASSERT_TRUE(project) << error;
    host().OpenProject(project);
    StartAddOn();
    struct Run {
        std::vector<std::string> report, log;
        std::string glb;
    };
    const auto run = [&] {
        Run out;
        host().ClearReport();
        const size_t logged = LogMessages().size();
        EXPECT_EQ(Vantagefield::DoExportModel(), NoError);
        Vantagefield::ExtractOptions native;
        native.highResLongEdge = 256;  // no tiles: their log line tells the time they took
        const Vantagefield::ExtractedView view = Vantagefield::ExtractCurrentView(native);
        EXPECT_EQ(view.err, NoError);
        fs::remove(view.imagePath.ToUtf8());
        const Vantagefield::MaskResult mask =
            Vantagefield::RatioMaskRenderer::RenderMask({}, Vantagefield::MaskOptions{});
        EXPECT_EQ(mask.err, NoError);
        fs::remove(mask.maskPath.ToUtf8());
        out.report = ReportTexts();
        const auto messages = LogMessages();
        for (size_t i = logged; i < messages.size(); ++i) {
            // The poller's thread logs when it likes.
            if (messages[i].rfind("TriggerFilePoller: ", 0) != 0) out.log.push_back(messages[i]);
        }
        out.glb = vftest::ReadFile(LogFolder() / "last_model.glb");
        return out;
    };
    const Run c = run();
    UseCommaLocale();
    const Run commaRun = run();
    EXPECT_EQ(commaRun.report, c.report);
    EXPECT_EQ(commaRun.log, c.log);
    EXPECT_TRUE(commaRun.glb == c.glb) << "the .glb differs";
    // And what they say is written with points.
    const std::regex bbox(R"(ModelExport: .* bbox \d+\.\d{6} x \d+\.\d{6} x \d+\.\d{6} m, .*)");
    const std::regex foreground(R"(RatioMask: mask ready \d+x\d+ \(foreground 0\.\d{6}\))");
    const std::regex sky(
        R"(ViewExtractor: RendImage probe: .* bkgSkyRGB=\(0\.\d{6},0\.\d{6},\d\.\d{6}\) .*)");
    size_t found = 0;
    for (const auto& line : commaRun.log) {
        found += std::regex_match(line, bbox) + std::regex_match(line, foreground) +
                 std::regex_match(line, sky);
    }
    EXPECT_EQ(found, 3u);
    EXPECT_EQ(FreeData(), NoError);
}

}  // namespace
