// The extract command end to end inside the simulated host: the demo house in its own
// 1600 x 1000 3D window, captured in tiles to the beauty's long edge (the default 2048, then 4096
// and 8192), with the per-category mask, uploaded to vfservice on loopback, as the menu item runs
// it. Per run, from the delayed start (the 250 ms wait is not counted) to the completion, split by
// stage: the capture and the mask are timed around the real ExtractCurrentView and RenderMask
// (seams); inside them the host's picture saves and its renderer are timed by stand-ins in front
// of the host library's functions, and the add-on's own steps (the tiled capture, the stitch, the
// JPEG and PNG encoders, the request body, the HTTP request) by stand-ins the linker puts in front
// of the add-on's functions (--wrap); vfservice reports the time its handler took. A row without
// a timer of its own is what its parent's time leaves over. The default size is also run with
// every thread of this process on one CPU (vfservice keeps its own).
// Memory is counted on the heap: the most held above what the open project held before the run,
// against three times the beauty's raster plus the request body. The add-on's own figure leaves
// out what the simulated host takes inside its picture saves (its renderer's buffers); the figure
// with them is printed beside it. The files vfservice received are decoded afterwards and must
// have the sizes it recorded.
//
//   bench_extract [--smoke] [runs]      (default 5; --smoke: a 400 x 250 window, one run)

#include <dlfcn.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "../codecs/HeapCounter.h"
#include "ACAPI_Environment.h"
#include "Core/SimHost.h"
#include "Extract/JpegRecodeMac.h"
#include "Extract/JpegRecodeMacEncode.h"
#include "Extract/MaskImageCodec.h"
#include "Extract/PngEncoder.h"
#include "Extract/RatioMask.h"
#include "Extract/TiledCapture.h"
#include "ExtractCommand/ExtractCommand.h"
#include "MacHttp/MacHttp.h"
#include "Measure.h"
#include "Project/ProjectFile.h"
#include "Render/Rasterizer.h"
#include "Seams/Seams.h"
#include "ServiceProcess.h"
#include "Settings/Settings.h"
#include "Uploader/ExtractionPayload.h"
#include "ViewExtractor/ViewExtractor.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

const char* kToken = "bench-token";

double Mib(long long bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

// The clocks of one run: wall time spent inside the calls timed below, summed per bucket.
enum Bucket {
    kNativeSave,    // the host's save of the window as it is (the JPEG tiling then replaces)
    kNativeRender,  //   its render
    kTileSaves,     // the host's saves of the tiles
    kTileRenders,   //   their renders
    kTiledCapture,  // CaptureTiledJpeg: the tiles, their stitch and the window put back
    kStitch,        // StitchImageGrid: the tiles decoded and laid out, and the JPEG
    kStitchJpeg,    //   its JPEG encode
    kCropJpeg,      // the JPEG encode of CropJpegCentered (the safe frame's crop)
    kMaskSaves,     // the host's saves during the mask (the highlighted captures)
    kMaskRenders,   //   their renders
    kMaskPng,       // the mask's PNG encode
    kRequestBody,   // BuildPayloadJson
    kHttp,          // MacHttpSend of the extraction
    kBucketCount
};
std::array<std::atomic<long long>, kBucketCount> gClocks;

enum class Phase { Other, Capture, Mask };
std::atomic<Phase> gPhase{Phase::Other};
thread_local Bucket tJpegBucket = kStitchJpeg;  // whose JPEG encode is running

void ResetClocks() {
    for (auto& c : gClocks) c.store(0);
}
double ClockMs(Bucket b) {
    return static_cast<double>(gClocks[b].load()) / 1e6;
}

// Adds the time it lives to a bucket.
class Timed {
public:
    explicit Timed(Bucket b) : bucket_(b), start_(Clock::now()) {}
    ~Timed() {
        gClocks[bucket_] +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    Bucket bucket_;
    Clock::time_point start_;
};

// The host's save's bucket in the phase the run is in, and its render's.
std::pair<Bucket, Bucket> SaveBuckets(API_FTypeID type) {
    if (gPhase.load() == Phase::Mask) return {kMaskSaves, kMaskRenders};
    if (type == APIFType_PNGFile) return {kTileSaves, kTileRenders};
    return {kNativeSave, kNativeRender};
}
thread_local API_FTypeID tSaving = APIFType_JPEGFile;

}  // namespace

// An overload would not stand in front of anything: the declaration must be this one.
static_assert(std::is_same_v<decltype(&ACAPI_ProjectOperation_Save),
                             GSErrCode (*)(const API_FileSavePars*, const void*, void*)>);

// Stands in front of the host library's picture save, which it calls with the calling thread set
// aside: what the simulated host takes there is the host's, not the add-on's.
GSErrCode ACAPI_ProjectOperation_Save(const API_FileSavePars* fsp, const void* formatPars,
                                      void* resultData) {
    using Save = GSErrCode (*)(const API_FileSavePars*, const void*, void*);
    static const Save host = reinterpret_cast<Save>(
        dlsym(RTLD_NEXT, "_Z27ACAPI_ProjectOperation_SavePK16API_FileSaveParsPKvPv"));
    if (!host) {
        std::fprintf(stderr, "the host library's ACAPI_ProjectOperation_Save is not found\n");
        std::abort();
    }
    tSaving = fsp ? fsp->fileTypeID : APIFType_JPEGFile;
    const Timed timed(SaveBuckets(tSaving).first);
    bench::SetAside(true);
    const GSErrCode err = host(fsp, formatPars, resultData);
    bench::SetAside(false);
    return err;
}

// Stands in front of the simulated host's renderer, which its picture save calls: the render's
// share of a save, the rest being the host's encoding and writing of the picture.
bool vfsim::RenderView(const RenderInput& in, RenderOutput* out, std::string* error) {
    using Render = bool (*)(const RenderInput&, RenderOutput*, std::string*);
    static const Render host = reinterpret_cast<Render>(
        dlsym(RTLD_NEXT,
              "_ZN5vfsim10RenderViewERKNS_11RenderInputEPNS_12RenderOutputEPNSt7__cxx1112basic_"
              "stringIcSt11char_traitsIcESaIcEEE"));
    if (!host) {
        std::fprintf(stderr, "the host library's vfsim::RenderView is not found\n");
        std::abort();
    }
    const Timed timed(SaveBuckets(tSaving).second);
    return host(in, out, error);
}

// The add-on's own stages, timed where its code calls them: the linker routes each call of the
// function to its stand-in here (--wrap with VF_LINKER_NAME_<id>, the function's symbol, both from
// CMakeLists.txt), which times the real one. A stand-in must have the function's own type: when
// that changes, so does the symbol in CMakeLists.txt.
#define VF_TIMED_CALL(id, fn, Ret, Params, Args, ...)                        \
    Ret Real##id Params __asm__("__real_" VF_LINKER_NAME_##id);              \
    Ret Wrap##id Params __asm__("__wrap_" VF_LINKER_NAME_##id);              \
    static_assert(std::is_same_v<decltype(Wrap##id), decltype(fn)>,          \
                  "the stand-in of " #fn                                     \
                  " has another type than the add-on's function: change "    \
                  "both it and its symbol in Bench/extract/CMakeLists.txt"); \
    Ret Wrap##id Params {                                                    \
        __VA_ARGS__;                                                         \
        return Real##id Args;                                                \
    }

namespace Vantagefield {
VF_TIMED_CALL(CaptureTiledJpeg, CaptureTiledJpeg, GSErrCode,
              (const API_3DWindowInfo& w, Int32 n, const GS::UniString& folder,
               std::vector<uint8_t>& jpeg, Int32& width, Int32& height,
               std::vector<std::string>& notRestored),
              (w, n, folder, jpeg, width, height, notRestored), const Timed timed(kTiledCapture))
VF_TIMED_CALL(StitchImageGrid, StitchImageGrid, bool,
              (const std::vector<std::vector<uint8_t>>& tiles, int32_t columns, int32_t rows,
               const std::vector<TilePixels>& accepted, std::vector<uint8_t>& jpeg, int32_t& width,
               int32_t& height),
              (tiles, columns, rows, accepted, jpeg, width, height), const Timed timed(kStitch);
              tJpegBucket = kStitchJpeg)
VF_TIMED_CALL(CropJpegCentered, CropJpegCentered, bool,
              (const std::vector<uint8_t>& jpeg, int32_t x, int32_t y, int32_t width,
               int32_t height, std::vector<uint8_t>& out),
              (jpeg, x, y, width, height, out), tJpegBucket = kCropJpeg)
VF_TIMED_CALL(EncodeRgbJpeg, codec::EncodeRgbJpeg, bool,
              (const uint8_t* pixels, size_t stride, int32_t width, int32_t height,
               std::vector<uint8_t>& out),
              (pixels, stride, width, height, out), const Timed timed(tJpegBucket))
VF_TIMED_CALL(EncodeImageToPngSplit, EncodeImageToPngSplit, bool,
              (const std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t channels,
               int32_t threads, size_t split, std::vector<uint8_t>& out),
              (pixels, width, height, channels, threads, split, out), const Timed timed(kMaskPng))
VF_TIMED_CALL(BuildPayloadJson, Uploader::BuildPayloadJson, bool,
              (const UploadRequest& request, std::string& out), (request, out),
              const Timed timed(kRequestBody))
VF_TIMED_CALL(MacHttpSend, MacHttpSend, bool,
              (const std::string& method, const std::string& url, const std::string& token,
               const std::string& contentType, const void* body, std::uint64_t length,
               const MacHttpProgress& progress, std::int64_t& status, std::string& response,
               std::string& errorText),
              (method, url, token, contentType, body, length, progress, status, response,
               errorText),
              const Timed timed(kHttp))
}  // namespace Vantagefield

namespace {

// The stages of a run, in the order they are printed; the figure of each is made from the
// clocks and the seams' times of one run. Stages indented under another are part of it.
struct StageDef {
    const char* name;
    bench::Threads threads;
};
enum Stage {
    sTotal,
    sCapture,
    sNativeSave,
    sNativeRender,
    sTileSaves,
    sTileRenders,
    sTileRest,
    sStitch,
    sStitchJpeg,
    sCaptureRest,
    sBeauty,
    sCropJpeg,
    sMask,
    sMaskSaves,
    sMaskRenders,
    sMaskChain,
    sMaskPng,
    sRedraw,
    sRequestBody,
    sUpload,
    sServiceChecks,
    sStageCount
};
constexpr StageDef kStages[sStageCount] = {
    {"extraction, start to completion", bench::Threads::Many},
    {"capture (ExtractCurrentView)", bench::Threads::Many},
    {"  host: native save of the window", bench::Threads::Many},
    {"    of which its render", bench::Threads::Many},
    {"  host: tile saves", bench::Threads::Many},
    {"    of which their renders", bench::Threads::Many},
    {"  tiles: window changes, read-backs, restore", bench::Threads::One},
    {"  stitch: tiles decoded and laid out", bench::Threads::Many},
    {"  stitch: JPEG encode", bench::Threads::Many},
    {"  the rest (native JPEG read, stitched JPEG written)", bench::Threads::One},
    {"beauty read, safe-frame crop", bench::Threads::One},
    {"  of which the crop's JPEG encode", bench::Threads::Many},
    {"mask (RenderMask)", bench::Threads::Many},
    {"  host: mask captures (highlighted saves)", bench::Threads::Many},
    {"    of which their renders", bench::Threads::Many},
    {"  mask chain (decode, ratio, snap, scale, crop, write)", bench::Threads::One},
    {"  PNG encode", bench::Threads::One},
    {"redraw and the rest", bench::Threads::One},
    {"request body (BuildPayloadJson)", bench::Threads::One},
    {"upload (MacHttpSend, to the answer)", bench::Threads::Many},
    {"  of which vfservice's own checks and storing", bench::Threads::Many},
};

struct Run {
    bool ok = false;
    std::array<double, sStageCount> ms{};
    double cpu = 0;  // seconds of this process from the start to the completion
    double captureCpu = 0, maskCpu = 0;
    // Above the open project, with the host's saves (all) and without them (own): during the
    // capture and its tiles, the mask, and from the mask's end to the completion.
    struct Peaks {
        long long capture = 0, mask = 0, after = 0;
        long long Max() const { return std::max({capture, mask, after}); }
    } all, own;
    std::string failure;
};

// The time vfservice's handler took for the newest extraction it answered; -1 when not known.
double ServiceHandledMs(const vftest::ServiceProcess& svc) {
    const nlohmann::json all = nlohmann::json::parse(svc.Status(), nullptr, false);
    if (all.is_discarded() || !all.contains("requests")) return -1;
    const nlohmann::json& requests = all["requests"];
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if ((*it)["path"] == "/extractions-upload" && it->contains("handled_ms"))
            return (*it)["handled_ms"].get<double>();
    return -1;
}

// Fills the stages from the clocks and the seams' times.
void SplitStages(Run& run, Clock::duration capture, Clock::duration gap, Clock::duration mask,
                 Clock::duration total, double serviceMs) {
    auto& ms = run.ms;
    ms[sTotal] = bench::Milliseconds(total);
    ms[sCapture] = bench::Milliseconds(capture);
    ms[sNativeSave] = ClockMs(kNativeSave);
    ms[sNativeRender] = ClockMs(kNativeRender);
    ms[sTileSaves] = ClockMs(kTileSaves);
    ms[sTileRenders] = ClockMs(kTileRenders);
    ms[sTileRest] = ClockMs(kTiledCapture) - ClockMs(kTileSaves) - ClockMs(kStitch);
    ms[sStitch] = ClockMs(kStitch) - ClockMs(kStitchJpeg);
    ms[sStitchJpeg] = ClockMs(kStitchJpeg);
    ms[sCaptureRest] = ms[sCapture] - ClockMs(kNativeSave) - ClockMs(kTiledCapture);
    ms[sBeauty] = bench::Milliseconds(gap);
    ms[sCropJpeg] = ClockMs(kCropJpeg);
    ms[sMask] = bench::Milliseconds(mask);
    ms[sMaskSaves] = ClockMs(kMaskSaves);
    ms[sMaskRenders] = ClockMs(kMaskRenders);
    ms[sMaskPng] = ClockMs(kMaskPng);
    ms[sMaskChain] = ms[sMask] - ms[sMaskSaves] - ms[sMaskPng];
    ms[sRequestBody] = ClockMs(kRequestBody);
    ms[sUpload] = ClockMs(kHttp);
    ms[sServiceChecks] = serviceMs;
    ms[sRedraw] =
        ms[sTotal] - ms[sCapture] - ms[sBeauty] - ms[sMask] - ms[sRequestBody] - ms[sUpload];
}

Run ExtractOnce(const vftest::ServiceProcess& svc) {
    Run run;
    vfsim::Host& host = vfsim::Host::Get();
    host.ClearReport();
    Clock::time_point start{}, captured{};
    Clock::duration capture{}, gap{}, mask{};
    Vantagefield::Seams seams;
    long long baseline = 0, ownBaseline = 0;
    double cpu0 = 0;
    const auto peaks = [&](long long& all, long long& own) {
        all = bench::HeapPeak() - baseline;
        own = bench::OwnHeapPeak() - ownBaseline;
        bench::ResetHeapPeak();
    };
    seams.extractView = [&](const Vantagefield::ExtractOptions& options) {
        bench::ResetHeapPeak();
        ResetClocks();
        gPhase = Phase::Capture;
        start = Clock::now();
        cpu0 = bench::ProcessCpuSeconds();
        Vantagefield::ExtractedView v = Vantagefield::ExtractCurrentView(options);
        captured = Clock::now();
        capture = captured - start;
        gPhase = Phase::Other;
        run.captureCpu = bench::ProcessCpuSeconds() - cpu0;
        peaks(run.all.capture, run.own.capture);
        return v;
    };
    seams.renderMask = [&](const Vantagefield::CameraParams& c,
                           const Vantagefield::MaskOptions& o) {
        bench::ResetHeapPeak();
        const auto t = Clock::now();
        gap = t - captured;
        gPhase = Phase::Mask;
        const double maskCpu0 = bench::ProcessCpuSeconds();
        Vantagefield::MaskResult r = Vantagefield::RatioMaskRenderer::RenderMask(c, o);
        mask = Clock::now() - t;
        gPhase = Phase::Other;
        run.maskCpu = bench::ProcessCpuSeconds() - maskCpu0;
        peaks(run.all.mask, run.own.mask);
        return r;
    };
    std::optional<Vantagefield::ScopedSeams> inForce(std::in_place, std::move(seams));

    baseline = bench::HeapLive();
    ownBaseline = baseline - bench::AsideLive();
    bench::ResetHeapPeak();
    if (Vantagefield::RunExtractAndUpload(Vantagefield::Settings::Get().extract) != NoError) {
        run.failure = "the command was refused";
        return run;
    }
    const bool ended =
        host.RunUntil([] { return !Vantagefield::IsExtractInProgress(); }, std::chrono::minutes(2));
    const auto end = Clock::now();
    host.RunUntilIdle();
    peaks(run.all.after, run.own.after);
    inForce.reset();
    run.cpu = bench::ProcessCpuSeconds() - cpu0;

    const auto report = host.Report();
    if (!ended || report.empty() ||
        report.back().text.rfind("Vantagefield: upload complete.", 0) != 0) {
        run.failure = report.empty() ? "no message" : report.back().text;
        return run;
    }
    if (ClockMs(kTiledCapture) <= 0 || ClockMs(kTileSaves) <= 0) {
        run.failure = "the capture was not tiled";
        return run;
    }
    if (ClockMs(kMaskSaves) <= 0 || ClockMs(kHttp) <= 0) {
        run.failure = "no mask captures or no upload were timed";
        return run;
    }
    SplitStages(run, capture, gap, mask, end - start, ServiceHandledMs(svc));
    run.ok = true;
    return run;
}

bool StartHost(const fs::path& root, std::string& error) {
    vfsim::Host& host = vfsim::Host::Get();
    vfsim::HostConfig cfg;
    cfg.tempFolder = root / "hosttmp";
    host.Reset(cfg);
    if (!host.AttachAddOn(fs::path(VF_SOURCE_DIR) / "Resources" / "Vantagefield.rsrc.json", &error))
        return false;
    auto house =
        vfsim::LoadProject(fs::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error);
    if (!house) return false;
    host.SetProject(house);
    host.SetCurrentWindow(APIWind_3DModelID, house->Window3DName());
    API_EnvirParams envir;
    CheckEnvironment(&envir);
    if (RegisterInterface() != NoError || Initialize() != NoError) {
        error = "the add-on did not start";
        return false;
    }
    return true;
}

// The stored pictures decode to the sizes vfservice recorded.
void CheckStored(const nlohmann::json& extraction) {
    const nlohmann::json& v = extraction["viewport"];
    std::ifstream in(v["path"].get<std::string>(), std::ios::binary);
    const std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    Int32 w = 0, h = 0;
    bench::Verify(Vantagefield::JpegPixelSize(jpeg, w, h) && w == v["width"].get<Int32>() &&
                      h == v["height"].get<Int32>(),
                  "the stored viewport does not have its recorded size");
    const nlohmann::json& m = extraction["mask"];
    png_image mask{};
    mask.version = PNG_IMAGE_VERSION;
    bool decoded = false;
    if (png_image_begin_read_from_file(&mask, m["path"].get<std::string>().c_str())) {
        mask.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(mask));
        decoded = png_image_finish_read(&mask, nullptr, px.data(), 0, nullptr) != 0;
    }
    bench::Verify(decoded && static_cast<Int32>(mask.width) == m["width"].get<Int32>() &&
                      static_cast<Int32>(mask.height) == m["height"].get<Int32>(),
                  "the stored mask does not decode to its recorded size");
}

nlohmann::json LastExtraction(const vftest::ServiceProcess& svc) {
    const nlohmann::json all = nlohmann::json::parse(svc.Status(), nullptr, false);
    if (all.is_discarded() || all["extractions"].empty()) return nlohmann::json::object();
    return all["extractions"].back();
}

// A stage's wall times, with this process's CPU times where they are measured.
bench::Figures StageFigures(const std::vector<Run>& runs, Stage stage) {
    std::vector<bench::Sample> samples;
    for (const Run& r : runs) {
        const double cpu = stage == sTotal     ? r.cpu
                           : stage == sCapture ? r.captureCpu
                           : stage == sMask    ? r.maskCpu
                                               : -1;
        samples.push_back({r.ms[stage] / 1e3, cpu});
    }
    return bench::Summarise(samples);
}

struct Config {
    Int16 w, h;
    int longEdge;
    int runs, pinnedRuns;
};

// The runs at one window size and long edge; the median from the delayed start to the completion
// (seconds), or -1 when a run failed.
double RunConfig(const Config& c, const vftest::ServiceProcess& svc) {
    std::string error;
    if (!vfsim::view::SetWindowSize(c.w, c.h, &error)) {
        bench::Verify(false, "window size: " + error);
        return -1;
    }
    Vantagefield::Settings::Get().extract.highResLongEdge = c.longEdge;
    const auto runs = [&](int count, std::vector<Run>& done) {
        for (int i = 0; i < count; ++i) {
            Run r = ExtractOnce(svc);
            if (!r.ok) {
                bench::Verify(false, "an extraction failed: " + r.failure);
                return false;
            }
            done.push_back(r);
        }
        return true;
    };
    std::vector<Run> done, pinned;
    if (!runs(c.runs, done)) return -1;
    if (c.pinnedRuns > 0) {
        const bench::OneCpu one;
        if (!runs(c.pinnedRuns, pinned)) return -1;
    }
    const nlohmann::json last = LastExtraction(svc);
    CheckStored(last);
    const long long beautyW = last["viewport"]["width"], beautyH = last["viewport"]["height"];
    const auto maskW = last["mask"]["width"].get<int32_t>();
    const auto maskH = last["mask"]["height"].get<int32_t>();

    char title[200];
    std::snprintf(title, sizeof title,
                  "extraction of the demo house, %dx%d window, long edge %d (beauty %lldx%lld, "
                  "mask %dx%d), delayed start to completion",
                  c.w, c.h, c.longEdge, beautyW, beautyH, maskW, maskH);
    bench::Table t(title);
    // The larger sizes are run as shipped only (on one CPU they would take minutes).
    if (pinned.empty())
        t.Row(kStages[sTotal].name, StageFigures(done, sTotal), kStages[sTotal].threads);
    else
        t.Ours(kStages[sTotal].name, StageFigures(done, sTotal), StageFigures(pinned, sTotal), {},
               true);
    for (int s = sTotal + 1; s < sStageCount; ++s)
        t.Row(kStages[s].name, StageFigures(done, static_cast<Stage>(s)), kStages[s].threads);
    t.Print();
    std::printf(
        "  (CPU is this process's, '-' where not measured; a stage's figure is the median of its "
        "own runs, so the rows need not add up to the total)\n");

    const long long raster = beautyW * beautyH * 3;
    const long long requestBody =
        static_cast<long long>((last["viewport"]["bytes"].get<long long>() + 2) / 3 * 4 +
                               (last["mask"]["bytes"].get<long long>() + 2) / 3 * 4 + 512);
    Run::Peaks all, own;
    for (const Run& x : done) {
        all.capture = std::max(all.capture, x.all.capture);
        all.mask = std::max(all.mask, x.all.mask);
        all.after = std::max(all.after, x.all.after);
        own.capture = std::max(own.capture, x.own.capture);
        own.mask = std::max(own.mask, x.own.mask);
        own.after = std::max(own.after, x.own.after);
    }
    const long long bound = 3 * raster + requestBody;
    std::printf(
        "  peak memory: the add-on's own heap above the open project %.1f MiB (capture %.1f, mask "
        "%.1f, after %.1f); bound 3 x raster + body = %.1f MiB; peak / bound %.2f; with the "
        "simulated host's picture saves %.1f MiB\n",
        Mib(own.Max()), Mib(own.capture), Mib(own.mask), Mib(own.after), Mib(bound),
        static_cast<double>(own.Max()) / static_cast<double>(bound), Mib(all.Max()));
    return StageFigures(done, sTotal).wall.median;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 5);
    const fs::path root =
        fs::temp_directory_path() / ("vf-bench-extract-" + std::to_string(getpid()));
    const fs::path home = root / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    vftest::ServiceProcess svc(VF_VFSERVICE_PATH, kToken, root / "store");
    if (!svc.ok()) {
        std::printf("bench_extract: vfservice did not start: %s\n", svc.output().c_str());
        return 1;
    }
    std::string error;
    if (!StartHost(root, error)) {
        std::printf("bench_extract: host: %s\n", error.c_str());
        return 1;
    }
    Vantagefield::Settings& settings = Vantagefield::Settings::Get();
    settings.apiBaseUrl = svc.Base();
    settings.SetAuthToken(kToken);
    settings.extract.includeMask = true;

    const int runs = options.runs;
    std::vector<Config> configs;
    if (options.smoke)
        configs = {{400, 250, 800, 1, 1}};
    else
        configs = {{1600, 1000, 2048, runs, std::max(1, runs / 2)},
                   {1600, 1000, 4096, std::max(1, runs / 2 + 1), 0},
                   {1600, 1000, 8192, std::max(1, runs / 3), 0}};
    std::vector<double> medians;
    for (const Config& c : configs) medians.push_back(RunConfig(c, svc));
    if (!options.smoke && medians[0] > 0)
        bench::GoalAtMost(
            "extraction at the house's own 1600x1000 window, long edge 2048, mask "
            "on, delayed start to completion (median)",
            medians[0], 0.5, "s");
    FreeData();
    std::error_code ec;
    fs::remove_all(root, ec);
    return bench::Finish();
}
