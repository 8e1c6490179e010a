// The simulated 3D window's software renderer beside Mesa's llvmpipe (OSMesa), on the demo house
// and the 1-million-triangle city at the project's window size: the flat picture (material
// colours with the renderer's shading, no textures, no contour lines) on both, llvmpipe given
// the same triangles, camera and colours and the same threads; the full picture (textures and
// contour lines) of the renderer beside its flat one; and the 4 x 4 tile set of a tiled capture of
// the demo house. Every picture is compared afterwards: the renderer's threaded and one-thread
// pixels are the same and are the pixels the renderer has always drawn (their digests are pinned),
// and its flat picture matches llvmpipe's within the bound printed.
//
//   bench_render [--smoke] [runs]      (default 7; --smoke: a 20 k triangle city, one run)
//   bench_render --llvmpipe SCENE THREADS RUNS FILE   (the peer: run by the benchmark itself)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LlvmpipePeer.h"
#include "Measure.h"
#include "Project/ProjectFile.h"
#include "Render/Rasterizer.h"
#include "Samplegen.h"

namespace {

namespace fs = std::filesystem;

struct Scene {
    std::string name;
    std::shared_ptr<vfsim::Project> project;
    std::shared_ptr<const vfsim::GeneratedModel> model;
    vfsim::TextureSet textures;
};

// "demo-house" (the sample) or "city-N" (the generated city of about N triangles).
bool Load(const std::string& name, Scene* s, std::string* error) {
    s->name = name;
    if (name.rfind("city-", 0) == 0) {
        samplegen::CityOptions o;
        o.targetTriangles = std::strtoull(name.c_str() + 5, nullptr, 10);
        s->project = samplegen::BuildCity(o);
    } else {
        s->project =
            vfsim::LoadProject(fs::path(VF_SOURCE_DIR) / "Samples" / (name + ".json"), error);
    }
    if (!s->project) return false;
    s->model = s->project->WindowModel();
    s->textures = vfsim::TextureSet::Decode(*s->project);
    return true;
}

// The flat picture leaves out textures and contour lines; the full one has both. Neither is
// timed with the element buffer, which llvmpipe does not make.
vfsim::RenderInput Input(const Scene& s, int threads, bool full) {
    const vfsim::ViewBlock& v = s.project->View();
    vfsim::RenderInput in;
    in.project = s.project.get();
    in.model = s.model.get();
    in.textures = full ? &s.textures : nullptr;
    in.hSize = v.window.hSize;
    in.vSize = v.window.vSize;
    in.zoom = v.window.zoom;
    in.projection = v.projection;
    in.contours = full;
    in.threads = threads;
    in.wantItems = false;
    return in;
}

// The renderer's own default.
int RendererThreads() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

int PeerMain(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_render --llvmpipe SCENE THREADS RUNS FILE\n");
        return 2;
    }
    Scene s;
    std::string error;
    bench::PeerMesh mesh;
    std::vector<bench::Sample> samples;
    std::vector<uint8_t> pixels;
    if (!Load(argv[2], &s, &error) || !bench::MakePeerMesh(Input(s, 1, false), &mesh, &error) ||
        !bench::DrawWithLlvmpipe(mesh, std::atoi(argv[3]), std::atoi(argv[4]), &samples, &pixels,
                                 &error)) {
        std::fprintf(stderr, "llvmpipe peer: %s\n", error.c_str());
        return 1;
    }
    for (const bench::Sample& x : samples) std::printf("sample %.9f %.9f\n", x.wall, x.cpu);
    std::ofstream(argv[5], std::ios::binary)
        .write(reinterpret_cast<const char*>(pixels.data()),
               static_cast<std::streamsize>(pixels.size()));
    return 0;
}

// llvmpipe on `threads` rasterizer threads (0: the calling thread alone), in a child.
bool RunPeer(const Scene& s, int threads, int runs, bench::Figures* figures,
             std::vector<uint8_t>* pixels) {
    const fs::path file =
        fs::temp_directory_path() / ("vf-bench-llvmpipe-" + std::to_string(getpid()) + ".rgba");
    const bench::ChildResult r =
        bench::RunChild({"/proc/self/exe", "--llvmpipe", s.name, std::to_string(threads),
                         std::to_string(runs), file.string()});
    if (r.exitCode != 0) {
        bench::Verify(false, "llvmpipe on " + s.name + ": " + r.output);
        return false;
    }
    std::vector<bench::Sample> samples;
    std::istringstream lines(r.output);
    for (std::string word; lines >> word;) {
        bench::Sample x;
        if (word == "sample" && lines >> x.wall >> x.cpu) samples.push_back(x);
    }
    *figures = bench::Summarise(samples);
    std::ifstream in(file, std::ios::binary);
    pixels->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(file);
    return figures->Valid();
}

// The renderer's flat picture against llvmpipe's: pixels where one of them drew and the other did
// not, and drawn by both with a channel more than two levels apart. Edges fall on slightly
// different pixels (the two snap corners differently), so a few per cent may differ.
void ComparePictures(const Scene& s, const vfsim::RenderOutput& ours,
                     const std::vector<uint8_t>& peer) {
    const size_t n = static_cast<size_t>(ours.width) * ours.height;
    if (peer.size() != 4 * n || ours.items.size() != n) {
        bench::Verify(false, s.name + ": llvmpipe's picture is not the renderer's size");
        return;
    }
    size_t coverage = 0, colour = 0, both = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool drawn = ours.items[i] != 0, peerDrawn = peer[4 * i + 3] != 0;
        if (drawn != peerDrawn) ++coverage;
        if (!drawn || !peerDrawn) continue;
        ++both;
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int{ours.rgb[3 * i + c]} - int{peer[4 * i + c]}) > 2) {
                ++colour;
                break;
            }
        }
    }
    const double coveragePc = 100.0 * static_cast<double>(coverage) / static_cast<double>(n);
    const double colourPc =
        both ? 100.0 * static_cast<double>(colour) / static_cast<double>(both) : 0;
    std::printf(
        "  %s, flat picture against llvmpipe's: %.2f%% of the pixels drawn by one only (bound "
        "1%%), "
        "%.2f%% of those drawn by both more than 2 levels apart (bound 3%%)\n",
        s.name.c_str(), coveragePc, colourPc);
    bench::Verify(coveragePc <= 1.0 && colourPc <= 3.0,
                  s.name + ": the flat picture is not llvmpipe's within the bound");
}

std::string TriangleNote(const vfsim::RenderOutput& out, const bench::Figures& f) {
    char note[96];
    std::snprintf(note, sizeof note, "%llu triangles, %.1f M tris/s",
                  static_cast<unsigned long long>(out.stats.triangles),
                  static_cast<double>(out.stats.triangles) / f.wall.median / 1e6);
    return note;
}

// The digests of the pictures the renderer has drawn of each scene, flat and full: a faster
// renderer draws exactly the same pixels.
struct Pinned {
    const char* scene;
    UInt64 flat, full;
};
constexpr Pinned kPinned[] = {
    {"demo-house", 0xdfc9bdfdf7c2f7bcull, 0x2338c5ded2760b85ull},
    {"city-1000000", 0x1e669e2c662b0413ull, 0x64b58ac68976e0f8ull},
    {"city-20000", 0x450cb1a3350306a0ull, 0x0b2ebf8046914cedull},
};

void CheckPinned(const std::string& scene, bool full, const vfsim::RenderOutput& out) {
    for (const Pinned& p : kPinned)
        if (scene == p.scene)
            bench::Verify(vfsim::PictureDigest(out) == (full ? p.full : p.flat),
                          scene + (full ? ", full" : ", flat") +
                              " picture: not the pixels the renderer has always drawn");
}

// One picture of the renderer, threaded and on one thread, checked to be the same pixels.
struct Pictures {
    bench::Figures shipped, one;
    vfsim::RenderOutput out;
};

Pictures RenderBoth(const Scene& s, bool full, int runs, int threads) {
    Pictures p;
    std::string error;
    vfsim::RenderOutput single;
    const vfsim::RenderInput many = Input(s, threads, full), one = Input(s, 1, full);
    p.shipped = bench::Measure(runs, [&] {
        bench::Verify(vfsim::RenderView(many, &p.out, &error), s.name + ": " + error);
    });
    p.one = bench::Measure(runs, [&] { vfsim::RenderView(one, &single, &error); });
    bench::Verify(p.out.rgb == single.rgb && !p.out.rgb.empty(),
                  s.name + ": the threaded and one-thread pictures differ");
    // Once more with the element buffer: what the comparison with llvmpipe and the pinned
    // digest read.
    vfsim::RenderInput withItems = many;
    withItems.wantItems = !full;
    bench::Verify(vfsim::RenderView(withItems, &single, &error) && single.rgb == p.out.rgb,
                  s.name + ": the picture with the element buffer differs");
    p.out = std::move(single);
    CheckPinned(s.name, full, p.out);
    return p;
}

void BenchScene(const std::string& name, int runs) {
    Scene s;
    std::string error;
    if (!Load(name, &s, &error)) {
        bench::Verify(false, name + ": " + error);
        return;
    }
    const int threads = RendererThreads();
    const Pictures flat = RenderBoth(s, false, runs, threads);
    const Pictures full = RenderBoth(s, true, runs, threads);
    bench::Figures peer, peerOne;
    std::vector<uint8_t> peerPixels, peerOnePixels;
    const bool peerOk = RunPeer(s, threads, runs, &peer, &peerPixels) &&
                        RunPeer(s, 0, runs, &peerOne, &peerOnePixels);

    char title[160];
    std::snprintf(title, sizeof title,
                  "%s, %dx%d, flat picture (no textures, no contour lines), threaded runs on %d "
                  "threads",
                  name.c_str(), flat.out.width, flat.out.height, threads);
    bench::Table t(title);
    t.Ours("renderer", flat.shipped, flat.one, TriangleNote(flat.out, flat.shipped));
    t.Peer("llvmpipe, " + std::to_string(threads) + " threads", peer, bench::Threads::Many);
    t.Peer("llvmpipe, rasterizing on the calling thread", peerOne, bench::Threads::One);
    t.Print();

    bench::Table f(name + ", full picture (textures, contour lines) beside the flat one");
    f.Ours("renderer, full picture", full.shipped, full.one, TriangleNote(full.out, full.shipped));
    f.Row("renderer, flat picture", flat.shipped, bench::Threads::Many);
    f.Print();
    if (peerOk) {
        bench::GoalAtLeast("flat picture: speed over llvmpipe on the same " +
                               std::to_string(threads) + " threads (wall medians)",
                           peer.wall.median / flat.shipped.wall.median, 1.0, "x");
        ComparePictures(s, flat.out, peerPixels);
        bench::Verify(peerPixels == peerOnePixels,
                      name + ": llvmpipe's pictures differ with its threads");
    }
    bench::GoalAtMost("full picture over the flat one (threaded, wall medians)",
                      full.shipped.wall.median / flat.shipped.wall.median, 1.5, "x");
}

// The 16 tiles of a 4 x 4 capture of the demo house: the zoom block magnified 4 times, shifted a
// window per tile.
void BenchTiles(int runs) {
    Scene s;
    std::string error;
    if (!Load("demo-house", &s, &error)) return;
    const auto tiles = [&](int threads) {
        vfsim::RenderInput in = Input(s, threads, true);
        const vfsim::ZoomBlock z = in.zoom;
        std::vector<uint8_t> all;
        vfsim::RenderOutput out;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) {
                in.zoom = {z.scaleH * 4, z.scaleV * 4, z.offsetH * 4 - in.hSize * col,
                           z.offsetV * 4 + in.vSize * row};
                bench::Verify(vfsim::RenderView(in, &out, &error), "tile: " + error);
                all.insert(all.end(), out.rgb.begin(), out.rgb.end());
            }
        return all;
    };
    std::vector<uint8_t> many, one;
    const bench::Figures shipped = bench::Measure(runs, [&] { many = tiles(RendererThreads()); });
    const bench::Figures single = bench::Measure(runs, [&] { one = tiles(1); });
    bench::Verify(many == one && !many.empty(), "the tile set differs on one thread");
    bench::Table t("demo-house, the 16 tiles of a 4 x 4 capture (full pictures)");
    t.Ours("renderer, 16 tiles", shipped, single);
    t.Print();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--llvmpipe") return PeerMain(argc, argv);
    const bench::Options options = bench::ParseOptions(argc, argv, 7);
    if (options.smoke) {
        BenchScene("city-20000", options.runs);
    } else {
        BenchScene("demo-house", options.runs);
        BenchScene("city-1000000", options.runs);
        BenchTiles(options.runs);
    }
    return bench::Finish();
}
