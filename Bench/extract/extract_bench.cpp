// The extract command end to end inside the simulated host: the demo house in its own
// 1600 x 1000 3D window, captured in tiles to the beauty's long edge (the default 2048, then 4096
// and 8192), with the per-category mask, uploaded to vfservice on loopback, as the menu item runs
// it. Per run, from the delayed start (the 250 ms wait is not counted) to the completion: the
// capture with its tiles (timed around the real ExtractCurrentView), of which the tiles and their
// stitch (the capture's own log lines, millisecond stamps), the mask (timed around the real
// RenderMask), building the request body and the upload (the uploader's log lines). The default
// size is also run with every thread of this process on one CPU (vfservice keeps its own).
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../codecs/HeapCounter.h"
#include "ACAPI_Environment.h"
#include "Core/SimHost.h"
#include "Extract/JpegRecodeMac.h"
#include "Extract/MaskImageCodec.h"
#include "Extract/PngEncoder.h"
#include "Extract/RatioMask.h"
#include "ExtractCommand/ExtractCommand.h"
#include "Logger/Logger.h"
#include "Measure.h"
#include "Project/ProjectFile.h"
#include "Seams/Seams.h"
#include "ServiceProcess.h"
#include "Settings/Settings.h"
#include "ViewExtractor/ViewExtractor.h"

// Stands in front of the host library's picture save, which it calls with the calling thread set
// aside: what the simulated host takes there is the host's, not the add-on's.
GSErrCode ACAPI_ProjectOperation_Save(const API_FileSavePars* fsp,
                                      const API_SavePars_Picture* picturePars) {
    using Save = GSErrCode (*)(const API_FileSavePars*, const API_SavePars_Picture*);
    static const Save host = reinterpret_cast<Save>(dlsym(
        RTLD_NEXT, "_Z27ACAPI_ProjectOperation_SavePK16API_FileSaveParsPK20API_SavePars_Picture"));
    if (!host) {
        std::fprintf(stderr, "the host library's ACAPI_ProjectOperation_Save is not found\n");
        std::abort();
    }
    bench::SetAside(true);
    const GSErrCode err = host(fsp, picturePars);
    bench::SetAside(false);
    return err;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kToken = "bench-token";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
double Mib(long long bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

struct Run {
    bool ok = false;
    double captureMs = 0, tilesMs = 0, maskMs = 0, bodyMs = 0, uploadMs = 0, totalMs = 0;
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

Run ExtractOnce(const fs::path& logFile, std::size_t& logFrom) {
    Run run;
    vfsim::Host& host = vfsim::Host::Get();
    host.ClearReport();
    Clock::time_point start{};
    Clock::duration capture{}, mask{};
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
        start = Clock::now();
        cpu0 = bench::ProcessCpuSeconds();
        Vantagefield::ExtractedView v = Vantagefield::ExtractCurrentView(options);
        capture = Clock::now() - start;
        run.captureCpu = bench::ProcessCpuSeconds() - cpu0;
        peaks(run.all.capture, run.own.capture);
        return v;
    };
    seams.renderMask = [&](const Vantagefield::CameraParams& c,
                           const Vantagefield::MaskOptions& o) {
        bench::ResetHeapPeak();
        const auto t = Clock::now();
        const double maskCpu0 = bench::ProcessCpuSeconds();
        Vantagefield::MaskResult r = Vantagefield::RatioMaskRenderer::RenderMask(c, o);
        mask = Clock::now() - t;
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

    const auto report = host.Report();
    if (!ended || report.empty() ||
        report.back().text.rfind("Vantagefield: upload complete.", 0) != 0) {
        run.failure = report.empty() ? "no message" : report.back().text;
        return run;
    }
    const auto lines = bench::ReadLines(logFile.string());
    const auto tiling = bench::LogStamps(lines, logFrom, "ViewExtractor: high-res: native ships ");
    const auto stitched = bench::LogStamps(lines, logFrom, "TiledCapture: stitched ");
    const auto starting = bench::LogStamps(lines, logFrom, "ExtractCommand: starting upload");
    const auto posting = bench::LogStamps(lines, logFrom, "Uploader: POST extractions-upload");
    const auto completed = bench::LogStamps(lines, logFrom, "Uploader: completed");
    logFrom = lines.size();
    if (tiling.empty() || stitched.empty()) {
        run.failure = "the capture was not tiled";
        return run;
    }
    if (starting.empty() || posting.empty() || completed.empty()) {
        run.failure = "the log lacks the upload's lines";
        return run;
    }
    run.captureMs = Ms(capture);
    run.tilesMs = 1e3 * (stitched.back() - tiling.back());
    run.maskMs = Ms(mask);
    run.bodyMs = 1e3 * (posting.back() - starting.back());
    run.uploadMs = 1e3 * (completed.back() - posting.back());
    run.totalMs = Ms(end - start);
    run.cpu = bench::ProcessCpuSeconds() - cpu0;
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

// A stage's wall times, with its CPU times where they are measured (cpu null: not known).
bench::Figures Stage(const std::vector<Run>& runs, double Run::*wallMs,
                     double Run::*cpu = nullptr) {
    std::vector<bench::Sample> samples;
    for (const Run& r : runs) samples.push_back({r.*wallMs / 1e3, cpu ? r.*cpu : -1});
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
    const fs::path logFile = Vantagefield::Logger::Get().LogFile();
    std::size_t logFrom = bench::ReadLines(logFile.string()).size();
    const auto runs = [&](int count, std::vector<Run>& done) {
        for (int i = 0; i < count; ++i) {
            Run r = ExtractOnce(logFile, logFrom);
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

    const auto total = [](const std::vector<Run>& list) {
        std::vector<bench::Sample> samples;
        for (const Run& r : list) samples.push_back({r.totalMs / 1e3, r.cpu});
        return bench::Summarise(samples);
    };
    char title[200];
    std::snprintf(title, sizeof title,
                  "extraction of the demo house, %dx%d window, long edge %d (beauty %lldx%lld, "
                  "mask %dx%d), delayed start to completion",
                  c.w, c.h, c.longEdge, beautyW, beautyH, maskW, maskH);
    bench::Table t(title);
    // The larger sizes are run as shipped only (on one CPU they would take minutes).
    if (pinned.empty())
        t.Row("extraction, start to completion", total(done), bench::Threads::Many);
    else
        t.Ours("extraction, start to completion", total(done), total(pinned), {}, true);
    t.Row("capture (ExtractCurrentView)", Stage(done, &Run::captureMs, &Run::captureCpu),
          bench::Threads::Many);
    t.Row("  of which tiles and stitch (log stamps)", Stage(done, &Run::tilesMs),
          bench::Threads::Many);
    t.Row("mask (RenderMask)", Stage(done, &Run::maskMs, &Run::maskCpu), bench::Threads::Many);
    t.Row("request body (log stamps)", Stage(done, &Run::bodyMs), bench::Threads::Many);
    t.Row("upload to vfservice (log stamps)", Stage(done, &Run::uploadMs), bench::Threads::Many);
    t.Print();
    std::printf("  (CPU is this process's; '-' where a stage is timed by log stamps alone)\n");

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
    return total(done).wall.median;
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
