// The simulated 3D window's software renderer: one frame of the demo house at 1600 x 1000, of the
// 100 k and 1 M triangle cities, and the 4 x 4 tile set of a tiled capture of the demo house, in
// milliseconds per frame (the real-time column; per set of 16 for the tiles) and triangles per
// second. No other software rasterizer is installed
// here; the renderer on one thread is measured beside it on the same frames (same input, same
// pixels: the output is identical by construction and checked).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "Project/ProjectFile.h"
#include "Render/Rasterizer.h"
#include "Samplegen.h"

namespace {

struct Scene {
    std::shared_ptr<vfsim::Project> project;
    std::shared_ptr<const vfsim::GeneratedModel> model;
    vfsim::TextureSet textures;
};

Scene Load(const std::string& name) {
    Scene s;
    std::string error;
    if (name == "city-1m") {
        samplegen::CityOptions o;
        o.targetTriangles = 1000000;
        s.project = samplegen::BuildCity(o);
    } else {
        s.project = vfsim::LoadProject(
            std::filesystem::path(VF_SOURCE_DIR) / "Samples" / (name + ".json"), &error);
    }
    if (!s.project) {
        std::fprintf(stderr, "bench_render: %s\n", error.c_str());
        std::exit(1);
    }
    s.model = s.project->WindowModel();
    s.textures = vfsim::TextureSet::Decode(*s.project);
    return s;
}

Scene& Get(const std::string& name) {
    static std::map<std::string, Scene> scenes;
    auto it = scenes.find(name);
    if (it == scenes.end()) it = scenes.emplace(name, Load(name)).first;
    return it->second;
}

vfsim::RenderInput Input(const Scene& s, int threads) {
    const vfsim::ViewBlock& v = s.project->View();
    vfsim::RenderInput in;
    in.project = s.project.get();
    in.model = s.model.get();
    in.textures = &s.textures;
    in.hSize = v.window.hSize;
    in.vSize = v.window.vSize;
    in.zoom = v.window.zoom;
    in.projection = v.projection;
    in.contours = v.style.contours;
    in.threads = threads;
    return in;
}

void Frame(benchmark::State& state, const char* name) {
    const Scene& s = Get(name);
    const vfsim::RenderInput in = Input(s, static_cast<int>(state.range(0)));
    vfsim::RenderOutput out;
    std::string error;
    for (auto _ : state) {
        if (!vfsim::RenderView(in, &out, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.rgb.data());
    }
    state.counters["triangles/s"] = benchmark::Counter(
        static_cast<double>(out.stats.triangles) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(out.stats.triangles);
}

// The 16 tiles of a 4 x 4 capture: the zoom block magnified 4 times, shifted a window per tile.
void TileSet(benchmark::State& state) {
    const Scene& s = Get("demo-house");
    vfsim::RenderInput in = Input(s, static_cast<int>(state.range(0)));
    const API_3DZoomBlock z = in.zoom;
    vfsim::RenderOutput out;
    std::string error;
    UInt64 triangles = 0;
    for (auto _ : state) {
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) {
                in.zoom = {z.scaleH * 4, z.scaleV * 4, z.offsetH * 4 - in.hSize * col,
                           z.offsetV * 4 + in.vSize * row};
                if (!vfsim::RenderView(in, &out, &error)) state.SkipWithError(error.c_str());
                triangles += out.stats.triangles;
            }
    }
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}

// Multi-threaded and one-thread frames must be the same pixels.
void CheckDeterminism() {
    for (const char* name : {"demo-house", "city-small"}) {
        const Scene& s = Get(name);
        vfsim::RenderOutput a, b;
        std::string error;
        vfsim::RenderView(Input(s, 0), &a, &error);
        vfsim::RenderView(Input(s, 1), &b, &error);
        if (a.rgb != b.rgb) {
            std::fprintf(stderr, "bench_render: %s renders differently on several threads\n", name);
            std::exit(1);
        }
    }
}

void Args(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(Frame, demo_house_1600x1000, "demo-house")->Apply(Args)->MinTime(1.0);
BENCHMARK_CAPTURE(Frame, city_100k_1600x1000, "city-small")->Apply(Args)->MinTime(1.0);
BENCHMARK_CAPTURE(Frame, city_1m_1600x1000, "city-1m")->Apply(Args)->MinTime(2.0);
BENCHMARK(TileSet)->Apply(Args)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    CheckDeterminism();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
