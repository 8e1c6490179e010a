// The mask of real buildings: each public IFC building beside the checkout is imported with
// scripts/ifcimport, opened in the simulated host from its default view, and masked per category
// and per element. The mask is held to the goals against the host's truth of which element covers
// each pixel, and the categories the truth shows are those of the IFC classes the window shows
// (walls as walls, windows as windows, furniture as objects, ...).
#include <cstdlib>

#include "RatioMaskFixture.h"

namespace rmtest {
namespace {

fs::path BuildingsDir() {
    if (const char* dir = std::getenv("VF_BUILDINGS")) return dir;
    return fs::path(VF_SOURCE_DIR).parent_path() / "shared" / "buildings";
}

class IfcMaskTest : public MaskTest {
protected:
    void OpenImported(const std::string& ifc) {
        const fs::path in = BuildingsDir() / ifc;
        ASSERT_TRUE(fs::is_regular_file(in)) << in << " is missing: the shared buildings lie "
                                             << "beside the checkout (or set VF_BUILDINGS)";
        const fs::path out = vftest::MakeTempDir("ifc-mask") / "building.json";
        const vftest::ProcResult r =
            vftest::RunProgram({std::string(VF_SOURCE_DIR) + "/scripts/ifcimport", in.string(),
                                out.string(), "--quiet"},
                               "", std::chrono::seconds(120));
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::string error;
        auto p = vfsim::LoadProject(out, &error);
        ASSERT_TRUE(p) << error;
        Open(std::move(p));
        ASSERT_TRUE(vfsim::view::SetWindowSize(640, 400, &error)) << error;
    }

    // Categories with a fair number of pixels in the truth.
    static std::set<int32_t> Shown(const maskcheck::Agreement& a) {
        std::set<int32_t> shown;
        for (int32_t c = 0; c < maskcheck::kCategoryCount; ++c)
            if (a.category[static_cast<size_t>(c)].pixels >= 50) shown.insert(c);
        return shown;
    }

    void Check(const std::string& ifc, const std::set<int32_t>& mustShow) {
        SCOPED_TRACE(ifc);
        ASSERT_NO_FATAL_FAILURE(OpenImported(ifc));
        const vfsim::TruthRender render = Truth();
        for (const bool perElement : {false, true}) {
            SCOPED_TRACE(perElement ? "per element" : "per category");
            const maskcheck::Truth truth = maskcheck::TruthOf(render, perElement);
            MaskOptions options;
            options.splitInstances = perElement;
            const Rendered r = Render(options);
            ASSERT_EQ(r.result.err, NoError);
            ASSERT_EQ(r.mask.width, truth.width);
            const maskcheck::Agreement a = Agree(r.mask, truth);
            ExpectGoals(a, truth);
            // What the window shows of each category, by the truth, is what the mask shows.
            if (perElement) continue;
            const std::set<int32_t> shown = Shown(a);
            for (int32_t category : mustShow) EXPECT_TRUE(shown.count(category)) << category;
        }
    }
};

// Categories: 0 walls, 1 slabs, 2 roofs, 5 windows, 6 doors, 9 objects, 11 the site mesh.
TEST_F(IfcMaskTest, DuplexCategoriesFollowItsIfcClasses) {
    Check("duplex.ifc", {0, 2, 5, 9});
}

TEST_F(IfcMaskTest, Ifc4HouseCategoriesFollowItsIfcClasses) {
    Check("IfcOpenHouse_IFC4.ifc", {0, 2});
}

}  // namespace
}  // namespace rmtest
