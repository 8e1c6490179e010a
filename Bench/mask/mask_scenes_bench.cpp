// The mask on the simulator's scenes: for each scene of the table (the demo house at 800 x 500 and
// 1600 x 1000, display scale 2, its close-up view, the city sample and the imported duplex; the
// window's anti-aliasing off and on; per category and per element), the mask renderer runs inside
// the simulated host with the style the project saved, its two captures are kept, and the chain
// after the saves (RmMaskFromCaptures) is timed on them. Beside the time: the mask's agreement
// with the window's truth off and on element edges, its worst category, and the goals (off edge
// 99.9 %, on edge 98 %, 97 % anti-aliased, every category 95 %). The chain's PNG must be the one
// the renderer wrote.
//
//   bench_mask_scenes [--smoke] [runs]      (default 5; --smoke: one small scene, one run)

#include <dlfcn.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ACAPI_Environment.h"
#include "Core/SimHost.h"
#include "Extract/CategoryPalette.h"
#include "Extract/RatioMask.h"
#include "MaskTruth.h"
#include "Measure.h"
#include "Project/ProjectFile.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The BMP window saves of the renderer, as it wrote them.
std::vector<Bytes> gCaptures;

Bytes ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Stands in front of the host library's picture save and keeps a copy of each BMP it writes.
GSErrCode ACAPI_ProjectOperation_Save(const API_FileSavePars* fsp, const void* formatPars,
                                      void* resultData) {
    using Save = GSErrCode (*)(const API_FileSavePars*, const void*, void*);
    static const Save host = reinterpret_cast<Save>(
        dlsym(RTLD_NEXT, "_Z27ACAPI_ProjectOperation_SavePK16API_FileSaveParsPKvPv"));
    if (!host) {
        std::fprintf(stderr, "the host library's ACAPI_ProjectOperation_Save is not found\n");
        std::abort();
    }
    const GSErrCode err = host(fsp, formatPars, resultData);
    GS::UniString path;
    if (err == NoError && fsp && fsp->fileTypeID == APIFType_BMPFile && fsp->file &&
        fsp->file->ToPath(&path) == NoError)
        gCaptures.push_back(ReadFile(path.ToUtf8()));
    return err;
}

namespace {

struct Scene {
    const char* name;
    const char* project;  // a sample, or "duplex" for the imported building
    Int16 width, height;
    int scale;
    const char* view;  // a named view, or nullptr for the saved one
    bool antiAlias;
};

constexpr Scene kScenes[] = {
    {"demo 800x500", "demo-house.json", 800, 500, 1, nullptr, false},
    {"demo 1600x1000", "demo-house.json", 1600, 1000, 1, nullptr, false},
    {"demo 1600x1000, scale 2", "demo-house.json", 1600, 1000, 2, nullptr, false},
    {"demo close-up", "demo-house.json", 1600, 1000, 1, "Close-up", false},
    {"demo 1600x1000, anti-aliased", "demo-house.json", 1600, 1000, 1, nullptr, true},
    {"demo 800x500, anti-aliased", "demo-house.json", 800, 500, 1, nullptr, true},
    {"city 1600x1000", "city-small.json", 1600, 1000, 1, nullptr, false},
    {"city 1600x1000, anti-aliased", "city-small.json", 1600, 1000, 1, nullptr, true},
    {"duplex (IFC) 1600x1000", "duplex", 1600, 1000, 1, nullptr, false},
    {"duplex (IFC) 1600x1000, anti-aliased", "duplex", 1600, 1000, 1, nullptr, true},
};

fs::path Buildings() {
    if (const char* env = std::getenv("VF_BUILDINGS")) return env;
    return VF_BUILDINGS_DIR;
}

// The project of a scene; the duplex is imported once into `work`. Empty with *error otherwise.
std::shared_ptr<vfsim::Project> OpenScene(const Scene& s, const fs::path& work,
                                          std::string* error) {
    fs::path file = fs::path(VF_SOURCE_DIR) / "Samples" / s.project;
    if (std::string(s.project) == "duplex") {
        file = work / "duplex.json";
        if (!fs::exists(file)) {
            const bench::ChildResult r =
                bench::RunChild({std::string(VF_SOURCE_DIR) + "/scripts/ifcimport",
                                 (Buildings() / "duplex.ifc").string(), file.string(), "--quiet"});
            if (r.exitCode != 0) {
                *error = "the duplex did not import (" + (Buildings() / "duplex.ifc").string() +
                         "): " + r.output;
                return nullptr;
            }
        }
    }
    return vfsim::LoadProject(file, error);
}

bool Decode(const Bytes& png, Bytes& rgb, int32_t& w, int32_t& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    w = static_cast<int32_t>(image.width);
    h = static_cast<int32_t>(image.height);
    return true;
}

std::string Percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f %%", 100 * share);
    return text;
}

// One scene in one mode: the renderer's captures, the chain timed on them, its agreement.
void RunScene(const Scene& s, bool perElement, int runs, const fs::path& work) {
    const std::string name = std::string(s.name) + (perElement ? ", element" : ", category");
    std::string error;
    auto project = OpenScene(s, work, &error);
    bench::Verify(project != nullptr, name + ": " + error);
    if (!project) return;
    vfsim::Host& host = vfsim::Host::Get();
    host.SetProject(project);
    host.SetCurrentWindow(APIWind_3DModelID, project->Window3DName());
    bool ready = vfsim::view::SetWindowSize(s.width, s.height, &error) &&
                 vfsim::view::SetDisplayScale(s.scale) && vfsim::view::SetAntiAlias(s.antiAlias);
    if (ready && s.view) ready = vfsim::view::ApplyNamedView(s.view, &error);
    vfsim::TruthRender render;
    ready = ready && vfsim::view::Truth(&render, &error);
    bench::Verify(ready, name + ": the scene cannot be set: " + error);
    if (!ready) return;
    const maskcheck::Truth truth = maskcheck::TruthOf(render, perElement);

    gCaptures.clear();
    Vantagefield::MaskOptions options;
    options.splitInstances = perElement;
    const Vantagefield::MaskResult result =
        Vantagefield::RatioMaskRenderer::RenderMask(Vantagefield::CameraParams{}, options);
    const Bytes written = result.maskPath.IsEmpty() ? Bytes{} : ReadFile(result.maskPath.ToUtf8());
    if (!result.maskPath.IsEmpty()) fs::remove(result.maskPath.ToUtf8());
    bench::Verify(result.err == NoError && gCaptures.size() == 2 && !written.empty(),
                  name + ": the renderer made no mask from two captures");
    if (gCaptures.size() != 2) return;

    std::vector<bool> used(Vantagefield::kPaletteSize, false);
    for (uint32_t c : truth.allowed)
        if (c != maskcheck::kWhite)
            used[static_cast<size_t>(Vantagefield::LatticeIndexForColor(
                {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                 static_cast<uint8_t>(c)}))] = true;
    Vantagefield::MaskImage image;
    const auto run = [&] {
        Vantagefield::MaskImage out;
        Vantagefield::RmMaskFromCaptures(gCaptures[0], gCaptures[1], used, 0, 0, {}, out);
        image = std::move(out);
    };
    // The snap and the blends take the pool's threads on large rasters: shipped, and on one CPU.
    const bench::Figures chain = bench::Measure(runs, run);
    bench::Figures pinned;
    {
        const bench::OneCpu one;
        pinned = bench::Measure(runs, run);
    }
    bench::Verify(image.png == written, name + ": the chain's PNG is not the renderer's");

    Bytes rgb;
    int32_t w = 0, h = 0;
    const bool decoded = Decode(image.png, rgb, w, h);
    bench::Verify(decoded && w == truth.width && h == truth.height,
                  name + ": the mask does not decode to the window's size");
    if (!decoded) return;
    const maskcheck::Agreement a = maskcheck::Compare(rgb.data(), w, h, truth, {});
    const int32_t worst = a.WorstCategory();
    const double worstShare = worst < 0 ? 1.0 : a.category[static_cast<size_t>(worst)].Share();
    std::string note = "off edge " + Percent(a.offEdge.Share()) + ", on edge " +
                       Percent(a.onEdge.Share()) + ", worst ";
    note += worst < 0 ? std::string("-")
                      : std::string(maskcheck::kCategoryNames[static_cast<size_t>(worst)]) + " " +
                            Percent(worstShare);
    bench::Table t(name + ": the chain on the renderer's " + std::to_string(truth.width) + "x" +
                   std::to_string(truth.height) + " captures, beside its agreement with the truth");
    t.Ours("mask chain (RmMaskFromCaptures)", chain, pinned, note, true);
    t.Print();
    bench::GoalAtLeast(name + ": off edge", 100 * a.offEdge.Share(), 99.9, "%");
    bench::GoalAtLeast(name + ": on edge", 100 * a.onEdge.Share(), s.antiAlias ? 97 : 98, "%");
    bench::GoalAtLeast(name + ": worst category", 100 * worstShare, 95, "%");
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 5);
    const fs::path work = fs::temp_directory_path() / ("vf-bench-mask-" + std::to_string(getpid()));
    fs::create_directories(work / "home");
    setenv("HOME", (work / "home").c_str(), 1);
    vfsim::Host& host = vfsim::Host::Get();
    vfsim::HostConfig cfg;
    cfg.tempFolder = work / "hosttmp";
    host.Reset(cfg);
    std::string error;
    const bool attached =
        host.AttachAddOn(fs::path(VF_SOURCE_DIR) / "Resources" / "Vantagefield.rsrc.json", &error);
    auto house = attached ? vfsim::LoadProject(
                                fs::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error)
                          : nullptr;
    if (house) {
        host.SetProject(house);
        host.SetCurrentWindow(APIWind_3DModelID, house->Window3DName());
    }
    API_EnvirParams envir;
    CheckEnvironment(&envir);
    const bool started = house && RegisterInterface() == NoError && Initialize() == NoError;
    bench::Verify(started, "the add-on did not start: " + error);
    if (!started) return bench::Finish();
    if (options.smoke) {
        const Scene small{"demo 160x100", "demo-house.json", 160, 100, 1, nullptr, true};
        RunScene(small, false, 1, work);
    } else {
        for (const Scene& s : kScenes)
            for (const bool perElement : {false, true}) RunScene(s, perElement, options.runs, work);
    }
    FreeData();
    std::error_code ec;
    fs::remove_all(work, ec);
    return bench::Finish();
}
