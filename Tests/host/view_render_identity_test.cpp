// The 3D window's pictures pinned to the pixel: a digest of the renderer's colours and element
// numbers for each case of a table (the demo house and the small city; flat and full pictures,
// anti-aliasing, the display scale, highlights, wireframe, a parallel projection, near-plane and
// guard-box clipping, a shifted tile), on one thread and on several. Captures, the mask's truth
// and the tiles all come from these pixels, so a faster renderer must draw exactly the same ones.
// A case that fails prints the digest it got.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Project/ProjectFile.h"
#include "Render/Rasterizer.h"

namespace {

namespace fs = std::filesystem;

struct Scene {
    std::shared_ptr<vfsim::Project> project;
    std::shared_ptr<const vfsim::GeneratedModel> model;
    vfsim::TextureSet textures;
};

const Scene& SceneOf(const std::string& sample) {
    static std::map<std::string, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& s = scenes[sample];
    if (!s) {
        s = std::make_unique<Scene>();
        std::string error;
        s->project =
            vfsim::LoadProject(fs::path(VF_SOURCE_DIR) / "Samples" / (sample + ".json"), &error);
        if (!s->project) ADD_FAILURE() << sample << ": " << error;
        if (!s->project) return *s;
        s->model = s->project->WindowModel();
        s->textures = vfsim::TextureSet::Decode(*s->project);
    }
    return *s;
}

enum class Look { Flat, Full, Highlight, Wireframe };

struct Case {
    const char* name;
    const char* sample;
    Look look;
    Int16 h, v;        // window units; the zoom block is the sample's, scaled to the window
    double magnify;    // the zoom block's scale times this; offsets follow (1: as framed)
    double dx, dy;     // window units added to the offsets
    int displayScale;  // 1 or 2
    bool antiAlias;
    const char* view;  // a named view of the sample, "inside" (a camera in the house's
                       // ground floor, whose floor crosses the near plane), or null for its
                       // own projection
    bool parallel;     // the projection made parallel (same line of sight)
    UInt64 digest;
};

vfsim::RenderInput InputOf(const Scene& s, const Case& c, vfsim::HighlightState* highlight) {
    const vfsim::ViewBlock& v = s.project->View();
    vfsim::RenderInput in;
    in.project = s.project.get();
    in.model = s.model.get();
    in.textures = c.look == Look::Flat ? nullptr : &s.textures;
    in.contours = c.look != Look::Flat;
    in.hSize = c.h;
    in.vSize = c.v;
    const double k = static_cast<double>(c.h) / v.window.hSize * c.magnify;
    const vfsim::ZoomBlock& z = v.window.zoom;
    in.zoom = {z.scaleH * k, z.scaleV * k, z.offsetH * k + c.dx, z.offsetV * k + c.dy};
    in.projection = v.projection;
    if (c.view)
        for (const vfsim::NamedView& n : v.views)
            if (n.name == c.view) in.projection = n.projection;
    if (c.view && std::string(c.view) == "inside") {
        in.projection.persp.pos = {1.0, 1.0};
        in.projection.persp.cameraZ = 1.6;
        in.projection.persp.target = {8.0, 3.0};
        in.projection.persp.targetZ = 1.4;
    }
    if (c.parallel) {
        in.projection.isPersp = false;
        in.zoom.scaleH = in.zoom.scaleV = 0.025 * in.zoom.scaleH;
    }
    in.displayScale = c.displayScale;
    in.antiAlias = c.antiAlias;
    in.wantItems = true;
    if (c.look == Look::Highlight || c.look == Look::Wireframe) {
        // Every third element solid red, every fifth half-transparent green; the rest grey or
        // drawn as wires.
        const auto& elements = s.project->Elements();
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i % 3 == 0) highlight->table[elements[i].guid] = {1.0, 0.0, 0.0, 1.0};
            if (i % 5 == 1) highlight->table[elements[i].guid] = {0.0, 1.0, 0.0, 0.5};
        }
        if (c.look == Look::Highlight) highlight->other = API_RGBAColor{0.5, 0.5, 0.5, 0.8};
        highlight->wireframe = c.look == Look::Wireframe;
        in.highlight = highlight;
    }
    return in;
}

TEST(ViewRenderIdentity, PicturesKeepEveryPixel) {
    const Case cases[] = {
        {"house, full", "demo-house", Look::Full, 1600, 1000, 1, 0, 0, 1, false, nullptr, false,
         0x32808f45b98f1382},
        {"house, flat", "demo-house", Look::Flat, 1600, 1000, 1, 0, 0, 1, false, nullptr, false,
         0xdfc9bdfdf7c2f7bc},
        {"house, anti-aliased", "demo-house", Look::Full, 397, 251, 1, 0.3, -0.2, 1, true, nullptr,
         false, 0xe93a4a4fca70a699},
        {"house, display scale 2", "demo-house", Look::Full, 320, 200, 1, 0, 0, 2, false, nullptr,
         false, 0x192ef9d495f1d09e},
        {"house, highlight", "demo-house", Look::Highlight, 480, 300, 1, 0, 0, 1, false, nullptr,
         false, 0x64804e72ec521f16},
        {"house, wireframe", "demo-house", Look::Wireframe, 480, 300, 1, 0, 0, 1, false, nullptr,
         false, 0xedaf04874be6f68d},
        {"house, wireframe anti-aliased", "demo-house", Look::Wireframe, 240, 150, 1, 0, 0, 2, true,
         nullptr, false, 0x5f932a9e90d20e93},
        {"house, parallel", "demo-house", Look::Full, 480, 300, 1, 0, 0, 1, false, nullptr, true,
         0x279227e945189323},
        {"house, close-up", "demo-house", Look::Full, 480, 300, 1, 0, 0, 1, false, "Close-up",
         false, 0x07159d184428bc31},
        {"house, aerial", "demo-house", Look::Full, 480, 300, 1, 0, 0, 1, false, "Aerial", false,
         0x7b142ecefbc74d8b},
        {"house, inside", "demo-house", Look::Full, 480, 300, 1, 0, 0, 1, false, "inside", false,
         0x520e401e35cb51a7},
        {"house, front", "demo-house", Look::Flat, 480, 300, 1, 0, 0, 1, false, "Front perspective",
         false, 0xb98dafd623d618c5},
        {"house, tile of 4 x 4", "demo-house", Look::Full, 400, 250, 4, -800, 250, 1, false,
         nullptr, false, 0x9295fdfef46c4eb2},
        {"house, magnified past the guard box", "demo-house", Look::Full, 200, 125, 40000,
         -3999900.3, 2499937.7, 1, false, "Close-up", false, 0xf96b4e31bdcca9eb},
        {"city, full", "city-small", Look::Full, 800, 500, 1, 0, 0, 1, false, nullptr, false,
         0x57cacf3fcf2081b6},
        {"city, flat", "city-small", Look::Flat, 800, 500, 1, 0, 0, 1, false, nullptr, false,
         0x97570db08a3834b6},
        {"city, anti-aliased highlight", "city-small", Look::Highlight, 400, 250, 1, 0, 0, 1, true,
         nullptr, false, 0xf7c50b38beea4b62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene& s = SceneOf(c.sample);
        ASSERT_TRUE(s.project);
        vfsim::HighlightState highlight;
        vfsim::RenderInput in = InputOf(s, c, &highlight);
        for (int threads : {1, 3, 8}) {
            in.threads = threads;
            vfsim::RenderOutput out;
            std::string error;
            ASSERT_TRUE(vfsim::RenderView(in, &out, &error)) << error;
            ASSERT_EQ(out.rgb.size(), static_cast<size_t>(out.width) * out.height * 3);
            const UInt64 d = vfsim::PictureDigest(out);
            char got[24];
            std::snprintf(got, sizeof got, "0x%016" PRIx64, d);
            EXPECT_EQ(d, c.digest) << threads << " threads: digest " << got;
        }
    }
}

}  // namespace
