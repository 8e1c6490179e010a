// The model export on generated cities of about 1 and 5 million triangles, inside the simulated
// host: the whole export (ExportVisible3DModelToGlb) with its triangle rate and peak memory, and
// one instrumented run split into model generation, the walk and Build. The walk is split again
// into the host's ModelerAPI calls alone (the same calls with nothing kept), the rest of reading
// (the walk's own bookkeeping: appearance lookup, triangle records, plan extents) and the store
// (EmitTriangles: the hand-over to the store's workers, then the wait for them at the end).
//
// The same export is also timed as a user starts it: vfsim running the city with the add-on bundle,
// a trigger file dropped, to the saved file. Both .glb files are validated afterwards.
//
//   bench_model_export [--smoke] [runs] [millions...]      (defaults 3, then 1 and 5; --smoke: a
//                                                           city of 50 k triangles, one run)

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ACAPI_Environment.h"
#include "ACAPI_Model.h"
#include "Core/SimHost.h"
#include "Export/ModelExport.h"
#include "Export/ModelExportInternal.h"
#include "Logger/Logger.h"
#include "Measure.h"
#include "ModelerAPI.h"
#include "Project/Project.h"
#include "Samplegen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using Vantagefield::ModelExportOptions;
using Vantagefield::ModelExportResult;

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM"); -1 when unreadable.
long long StatusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
    return -1;
}
// Makes the peak resident size start again from the current one.
bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

std::string Mib(long long kb) {
    if (kb < 0) return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.0f MiB", static_cast<double>(kb) / 1024.0);
    return b;
}

void Open(std::shared_ptr<vfsim::Project> project) {
    vfsim::Host& host = vfsim::Host::Get();
    host.Reset();
    host.OpenProject(project);
}

bool SkippedClass(Int32 t, const ModelExportOptions& o) {
    return t == 20 || (t >= 44 && t <= 46) || (t == 18 && !o.includeSiteMesh);
}

// The walk's ModelerAPI calls for one element, in the walk's order, with nothing kept but a
// checksum.
double HostCallsOnly(const ModelerAPI::Element& e) {
    using ModelerAPI::CoordinateSystem;
    double sum = 0;
    ModelerAPI::MeshBody body;
    ModelerAPI::Polygon poly;
    ModelerAPI::ConvexPolygon part;
    Int32 bodies = e.GetTessellatedBodyCount();
    const bool tess = bodies > 0;
    if (!tess) bodies = e.GetMeshBodyCount();
    for (Int32 b = 1; b <= bodies; ++b) {
        if (tess)
            e.GetTessellatedBody(b, &body);
        else
            e.GetMeshBody(b, &body);
        const Int32 polys = body.GetPolygonCount();
        for (Int32 p = 1; p <= polys; ++p) {
            body.GetPolygon(p, &poly);
            ModelerAPI::AttributeIndex mi, ti;
            poly.GetMaterialIndex(&mi);
            sum += mi.GetIndex();
            if (poly.HasMaterialTexture()) {
                poly.GetMaterialTextureIndex(&ti);
                sum += ti.GetIndex();
            }
            const Int32 parts = poly.GetConvexPolygonCount();
            for (Int32 k = 1; k <= parts; ++k) {
                poly.GetConvexPolygon(k, &part);
                const Int32 corners = part.GetVertexCount();
                if (corners < 3) continue;
                for (Int32 c = 1; c <= corners; ++c) {
                    ModelerAPI::Vertex v;
                    body.GetVertex(part.GetVertexIndex(c), &v, CoordinateSystem::World);
                    const ModelerAPI::Vector nv =
                        part.GetNormalVectorByVertex(c, CoordinateSystem::World);
                    ModelerAPI::TextureCoordinate tc;
                    poly.GetTextureCoordinate(&v, &tc);
                    sum += v.x + nv.z + tc.u;
                }
            }
        }
    }
    return sum;
}

struct Split {
    double generate = 0, walk = 0, read = 0, store = 0, storeWait = 0, hostCalls = 0, build = 0;
    size_t workers = 0;
    uint64_t triangles = 0;
    size_t glbBytes = 0;
};

// One export taken apart: the host session as the export runs it, then the walk's reading and
// storing timed element by element (every element of the exported classes read and kept, as
// without the building scope), then BuildAndRelease as the export runs it.
Split Instrumented(const ModelExportOptions& o) {
    Split s;
    Vantagefield::SightGuard guard;
    auto t = Clock::now();
    if (guard.Create() != NoError || guard.Select() != NoError) return s;
    GS::Array<API_Guid> ids;
    ACAPI_Element_GetElemList(API_ElemType{}, &ids, APIFilt_In3D | APIFilt_OnVisLayer);
    ACAPI_ModelAccess_GenerateModelWithSeparateComponents(ids);
    ModelerAPI::Model model;
    ACAPI_Sight_GetSelectedSightModel(model);
    s.generate = bench::SecondsSince(t);

    Vantagefield::GlbBuilder builder;
    Vantagefield::GlbStoreWorkers store(builder, Vantagefield::GlbStoreWorkers::DefaultThreads());
    Vantagefield::AppearanceCache cache;
    std::vector<Vantagefield::TriRec> tris;
    tris.reserve(4096);
    Vantagefield::Footprint footprint;
    Vantagefield::TypeStat stat;
    ModelExportResult result;
    ModelerAPI::Element e;
    double checksum = 0;
    for (Int32 i = 1; i <= model.GetElementCount(); ++i) {
        model.GetElement(i, &e);
        if (SkippedClass(e.GetType(), o)) continue;
        // The same element read twice, by the host calls alone and by the walk, in turns first
        // so that neither always finds the caches warm.
        auto calls = [&] {
            const auto c = Clock::now();
            checksum += HostCallsOnly(e);
            s.hostCalls += bench::SecondsSince(c);
        };
        if (i % 2) calls();
        const auto r = Clock::now();
        Vantagefield::ReadElementTriangles(e, o, builder, cache, tris, footprint, result);
        s.read += bench::SecondsSince(r);
        if (!(i % 2)) calls();
        const auto w = Clock::now();
        Vantagefield::EmitTriangles(tris, store, stat);
        s.store += bench::SecondsSince(w);
    }
    const auto f = Clock::now();
    store.Finish();
    s.storeWait = bench::SecondsSince(f);
    s.walk = s.read + s.store + s.storeWait;
    if (checksum == -1.0) std::printf(" ");
    s.triangles = builder.TriangleCount();
    s.workers = store.Workers();
    guard.End();

    t = Clock::now();
    std::vector<uint8_t> glb;
    Vantagefield::GlbBuildStats stats;
    std::string error;
    builder.BuildAndRelease("bench", glb, stats, error);
    s.build = bench::SecondsSince(t);
    s.glbBytes = glb.size();
    return s;
}

// vfsim with the add-on bundle and a project, driven a command at a time on its standard input;
// the moment each line of its output arrives is the time it happened.
class Vfsim {
public:
    Vfsim(const fs::path& project, const fs::path& home, const fs::path& temp) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> args = {VF_VFSIM_PATH, "--addon",        VF_BUNDLE_PATH,
                                         "--project",   project.string(), "--temp",
                                         temp.string(), "--script",       "-"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"HOME=" + home.string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, VF_VFSIM_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Vfsim() {
        if (pid_ > 0) {
            Send("quit\n");
            close(in_);
            std::string rest;
            ReadUntil("\x01", 60, &rest);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Vfsim(const Vfsim&) = delete;
    Vfsim& operator=(const Vfsim&) = delete;

    bool Send(const std::string& commands) {
        return pid_ > 0 && write(in_, commands.data(), commands.size()) ==
                               static_cast<ssize_t>(commands.size());
    }
    // Reads lines until one contains `text` (within `seconds`); that line goes to *line.
    bool ReadUntil(const std::string& text, double seconds, std::string* line) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                *line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                transcript_ += *line + "\n";
                if (line->find(text) != std::string::npos) return true;
                continue;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(out_, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(got));
        }
        return false;
    }
    // CPU seconds the process has used so far (all its threads).
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::atof(field.c_str());
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    const std::string& Transcript() const { return transcript_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_, transcript_;
};

// The export command as a user starts it from outside: a trigger file dropped beside vfsim
// running the project, to the report that the file is saved (written beside the old copy, synced
// and renamed over it). `dropped` is timed from the line vfsim prints when the trigger file exists
// to the report's "Saved to" line, with the poller's wait for its next scan (it scans every 2 s);
// `consumed` from the poller's log line that it took the trigger to the command's line that the
// file is written. The CPU time is vfsim's from the drop to the report, for both. The stages of
// `consumed`, from the log's stamps: the walk (the trigger taken to the walk's summary line, with
// the sight and the model's generation), Build (to the export's summary line) and the file (to the
// line that it is written).
struct TriggerRuns {
    bench::Figures dropped, consumed, walk, build, file;
    fs::path glb;
};

// The stamp of the first line from `from` on whose message starts with `prefix`, and the stamp of
// the line after it; false when there is none.
bool StampAndNext(const std::vector<std::string>& lines, size_t from, const std::string& prefix,
                  double* at, double* next) {
    for (size_t i = from; i + 1 < lines.size(); ++i) {
        const size_t p = lines[i].find("] ");
        if (p == std::string::npos || lines[i].compare(p + 2, prefix.size(), prefix) != 0) continue;
        *at = bench::LogStampSeconds(lines[i]);
        *next = bench::LogStampSeconds(lines[i + 1]);
        return true;
    }
    return false;
}

TriggerRuns TriggerToFile(const fs::path& project, const fs::path& root, int runs) {
    TriggerRuns r;
    std::vector<bench::Sample> dropped, consumed, walk, build, file;
    const std::string log =
        (Vantagefield::LogFolderForHome((root / "home").string()) / "vantagefield.log").string();
    Vfsim vfsim(project, root / "home", root / "hosttmp");
    std::string line;
    for (int i = 0; i < runs; ++i) {
        const size_t from = bench::ReadLines(log).size();
        vfsim.Send("clear-report\ntrigger export_model\nwait-report 600s model exported\n");
        if (!vfsim.ReadUntil("trigger_export_model created", 600, &line)) break;
        const auto start = Clock::now();
        const double cpu = vfsim.CpuSeconds();
        if (!vfsim.ReadUntil("Saved to ", 600, &line)) break;
        const bench::Sample drop{bench::SecondsSince(start), vfsim.CpuSeconds() - cpu};
        r.glb = line.substr(line.find("Saved to ") + 9);
        const auto lines = bench::ReadLines(log);
        const auto taken = bench::LogStamps(lines, from, "TriggerFilePoller: trigger_export_model");
        const auto wrote = bench::LogStamps(lines, from, "SendModel: wrote ");
        double walked = 0, built = 0;
        if (taken.empty() || wrote.empty() ||
            !StampAndNext(lines, from, "ModelExport: walked ", &walked, &built))
            break;
        dropped.push_back(drop);
        consumed.push_back({wrote.back() - taken.back(), drop.cpu});
        walk.push_back({walked - taken.back(), -1});
        build.push_back({built - walked, -1});
        file.push_back({wrote.back() - built, -1});
    }
    bench::Verify(static_cast<int>(consumed.size()) == runs,
                  "vfsim did not report the export: " + vfsim.Transcript());
    r.dropped = bench::Summarise(dropped);
    r.consumed = bench::Summarise(consumed);
    r.walk = bench::Summarise(walk);
    r.build = bench::Summarise(build);
    r.file = bench::Summarise(file);
    return r;
}

// The city as a project file (with its geometry side file), made once per size.
fs::path CityFile(double millions, const vfsim::Project& city) {
    const fs::path dir = fs::path(VF_BUILD_DIR) / "bench-samples";
    const fs::path file =
        dir / ("city-export-" + std::to_string(static_cast<long long>(millions * 1e3)) + "k.json");
    std::string error;
    fs::create_directories(dir);
    if (!fs::exists(file) && !samplegen::WriteSample(city, file, true, &error))
        bench::Verify(false, "cannot write " + file.string() + ": " + error);
    return file;
}

std::string Note(const ModelExportResult& r, const bench::Figures& f, long long peakKb) {
    char note[160];
    std::snprintf(note, sizeof note, "%u triangles, %.2f M tris/s, glb %.0f MiB, peak %s",
                  r.stats.triangles, r.stats.triangles / f.wall.median / 1e6,
                  static_cast<double>(r.glb.size()) / 1048576.0, Mib(peakKb).c_str());
    return note;
}

void Run(int runs, double millions) {
    samplegen::CityOptions co;
    co.targetTriangles = static_cast<UInt64>(millions * 1e6);
    auto t = Clock::now();
    std::shared_ptr<vfsim::Project> city = samplegen::BuildCity(co);
    std::printf(
        "\ncity %.2fM: %llu triangles, %zu elements, %llu model elements, built in %.1f s\n",
        millions, static_cast<unsigned long long>(city->TriangleCount()), city->Elements().size(),
        static_cast<unsigned long long>(city->ModelElementCount()), bench::SecondsSince(t));
    const fs::path file = CityFile(millions, *city);
    Open(city);

    const ModelExportOptions
        options;  // as the settings default: building scope, no site, no foliage
    ModelExportResult last;
    long long peakKb = -1;
    const auto exportOnce = [&] {
        const long long before = StatusKb("VmRSS");
        const bool reset = ResetPeak();
        last = Vantagefield::ExportVisible3DModelToGlb(options);
        if (reset && before >= 0) peakKb = std::max(peakKb, StatusKb("VmHWM") - before);
    };
    // The previous file is freed before the next run.
    const auto freeLast = [&] { last = ModelExportResult{}; };
    const bench::Figures shipped = bench::Measure(runs, exportOnce, freeLast);
    bench::Figures one;
    {
        const bench::OneCpu pinned;
        one = bench::Measure(runs, exportOnce, freeLast);
    }
    bench::Verify(last.err == NoError && !last.glb.empty(), "export failed: " + last.message);
    if (last.err != NoError) return;
    const fs::path memoryGlb = fs::path(VF_BUILD_DIR) / "bench-samples" / "export-in-memory.glb";
    std::ofstream(memoryGlb, std::ios::binary)
        .write(reinterpret_cast<const char*>(last.glb.data()),
               static_cast<std::streamsize>(last.glb.size()));
    const double peakOverGlb = peakKb * 1024.0 / static_cast<double>(last.glb.size());
    const ModelExportResult kept = std::move(last);
    last = ModelExportResult{};

    const fs::path root =
        fs::temp_directory_path() / ("vf-bench-export-" + std::to_string(getpid()));
    fs::create_directories(root / "home");
    const TriggerRuns trigger = TriggerToFile(file, root, runs);
    TriggerRuns triggerOne;
    {
        const bench::OneCpu pinned;  // vfsim inherits it
        triggerOne = TriggerToFile(file, root, std::max(1, runs / 2));
    }
    const fs::path saved = trigger.glb;
    bench::Table table("model export of the " + std::to_string(millions).substr(0, 4) +
                       "M city (settings defaults)");
    table.Ours("ExportVisible3DModelToGlb, in the simulated host, to memory", shipped, one,
               Note(kept, shipped, peakKb), true);
    table.Row("vfsim: trigger taken to the file written (copy, sync, rename)", trigger.consumed,
              bench::Threads::Many);
    table.Row("vfsim: trigger taken to the file written (copy, sync, rename)", triggerOne.consumed,
              bench::Threads::OneCpu);
    table.Row("vfsim: trigger dropped to the report, with the poller's wait", trigger.dropped,
              bench::Threads::Many);
    table.Row("  stage: trigger taken to the walk's end (sight, model, walk)", trigger.walk,
              bench::Threads::Many);
    table.Row("  stage: Build (to the export's summary line)", trigger.build, bench::Threads::Many);
    table.Row("  stage: the file (copy, sync, rename)", trigger.file, bench::Threads::Many);
    table.Print();
    std::printf("  peak memory above the open project %.2f x the .glb\n", peakOverGlb);

    const Split s = Instrumented(options);
    const double total = s.generate + s.walk + s.build;
    auto pct = [&](double v) { return 100.0 * v / total; };
    std::printf(
        "  split (one run): generate %.2f s (%.0f%%), walk %.2f s (%.0f%%), Build %.2f s (%.0f%%); "
        "%llu tris, glb %.0f MiB\n",
        s.generate, pct(s.generate), s.walk, pct(s.walk), s.build, pct(s.build),
        static_cast<unsigned long long>(s.triangles), static_cast<double>(s.glbBytes) / 1048576.0);
    std::printf(
        "  walk: read %.2f s = host ModelerAPI calls %.2f s + own bookkeeping %.2f s; store on "
        "the walk's thread %.2f s (hand-over to %zu workers) + waiting for the workers at the end "
        "%.2f s; Build alone %.2f M tris/s\n",
        s.read, s.hostCalls, s.read - s.hostCalls, s.store, s.workers, s.storeWait,
        s.triangles / s.build / 1e6);
    const double own = s.read - s.hostCalls + s.store + s.storeWait + s.build;
    std::printf("  own share on the export's thread: bookkeeping + store + Build = %.2f s\n", own);
    // The goals are set for the city of about 5 million triangles.
    if (millions >= 5) {
        bench::GoalAtMost("peak memory above the open project over the .glb", peakOverGlb, 2, "x");
        bench::GoalAtMost("own share on the export's thread", own, 0.8, "s");
        bench::GoalAtMost("export in the simulated host (median)", shipped.wall.median, 2.0, "s");
        bench::GoalAtMost("city export through vfsim, trigger taken to file written (median)",
                          trigger.consumed.wall.median, 2.0, "s");
    }

    // The files: the saved one as the command wrote it, and the one exported in memory.
    std::string report;
    for (const fs::path& glb : {saved, memoryGlb}) {
        bench::Verify(!glb.empty() && bench::ValidateGlbFile(glb.string(), &report),
                      glb.string() + " is not valid glTF: " + report);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove(memoryGlb, ec);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 3);
    std::vector<double> sizes;
    for (const std::string& a : options.rest) sizes.push_back(std::atof(a.c_str()));
    if (sizes.empty())
        sizes = options.smoke ? std::vector<double>{0.05} : std::vector<double>{1, 5};
    for (double m : sizes) Run(options.runs, m);
    return bench::Finish();
}
