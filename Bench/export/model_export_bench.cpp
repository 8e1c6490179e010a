// The model export on generated cities of about 1 and 5 million triangles, inside the simulated
// host: the whole export (ExportVisible3DModelToGlb) with its triangle rate and peak memory, and
// one instrumented run split into model generation, the walk and Build. The walk is split again
// into the host's ModelerAPI calls alone (the same calls with nothing kept), the rest of reading
// (the walk's own bookkeeping: appearance lookup, triangle records, plan extents) and the store
// (EmitTriangles: the hand-over to the store's workers, then the wait for them at the end).
//
//   bench_model_export [runs] [millions...]      (defaults 3, then 1 and 5)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ACAPI_Environment.h"
#include "ACAPI_Model.h"
#include "Core/SimHost.h"
#include "Export/ModelExport.h"
#include "Export/ModelExportInternal.h"
#include "ModelerAPI.h"
#include "Project/Project.h"
#include "Samplegen.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vantagefield::ModelExportOptions;
using Vantagefield::ModelExportResult;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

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
    std::vector<API_Guid> ids;
    ACAPI_Element_GetElemList(API_ElemType{}, &ids, APIFilt_In3D | APIFilt_OnVisLayer);
    ACAPI_ModelAccess_GenerateModelWithSeparateComponents(ids);
    ModelerAPI::Model model;
    ACAPI_Sight_GetSelectedSightModel(&model);
    s.generate = Seconds(t);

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
            s.hostCalls += Seconds(c);
        };
        if (i % 2) calls();
        const auto r = Clock::now();
        Vantagefield::ReadElementTriangles(e, o, builder, cache, tris, footprint, result);
        s.read += Seconds(r);
        if (!(i % 2)) calls();
        const auto w = Clock::now();
        Vantagefield::EmitTriangles(tris, store, stat);
        s.store += Seconds(w);
    }
    const auto f = Clock::now();
    store.Finish();
    s.storeWait = Seconds(f);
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
    s.build = Seconds(t);
    s.glbBytes = glb.size();
    return s;
}

void Run(int runs, double millions) {
    samplegen::CityOptions co;
    co.targetTriangles = static_cast<UInt64>(millions * 1e6);
    auto t = Clock::now();
    std::shared_ptr<vfsim::Project> city = samplegen::BuildCity(co);
    std::printf("city %.0fM: %llu triangles, %zu elements, %llu model elements, built in %.1f s\n",
                millions, static_cast<unsigned long long>(city->TriangleCount()),
                city->Elements().size(), static_cast<unsigned long long>(city->ModelElementCount()),
                Seconds(t));
    Open(city);

    const ModelExportOptions
        options;  // as the settings default: building scope, no site, no foliage
    std::vector<double> times;
    ModelExportResult last;
    long long peakKb = -1;
    for (int i = 0; i < runs; ++i) {
        last = ModelExportResult{};  // the previous file is freed before the next run
        const long long before = StatusKb("VmRSS");
        const bool reset = ResetPeak();
        t = Clock::now();
        last = Vantagefield::ExportVisible3DModelToGlb(options);
        times.push_back(Seconds(t));
        if (reset && before >= 0) peakKb = std::max(peakKb, StatusKb("VmHWM") - before);
        if (last.err != NoError || last.glb.empty()) {
            std::printf("  export failed: %s\n", last.message.c_str());
            return;
        }
    }
    std::sort(times.begin(), times.end());
    const double best = times.front(), median = times[times.size() / 2];
    std::printf(
        "  export (defaults): best %.2f s, median %.2f s of %d; %u triangles exported (%.2f M "
        "tris/s best), "
        "%u verts, %u materials, glb %.0f MiB; peak memory above the open project %s (%.2f x the "
        ".glb%s)\n",
        best, median, runs, last.stats.triangles, last.stats.triangles / best / 1e6,
        last.stats.vertices, last.stats.primitives,
        static_cast<double>(last.glb.size()) / 1048576.0, Mib(peakKb).c_str(),
        peakKb * 1024.0 / static_cast<double>(last.glb.size()),
        // The goals are set for a city of about 5 million triangles.
        millions >= 5 ? "; goal: at most 2 x" : "");
    last = ModelExportResult{};

    const Split s = Instrumented(options);
    const double total = s.generate + s.walk + s.build;
    auto pct = [&](double v) { return 100.0 * v / total; };
    std::printf(
        "  split (one run): generate %.2f s (%.0f%%), walk %.2f s (%.0f%%), Build %.2f s (%.0f%%); "
        "%llu tris, "
        "glb %.0f MiB\n",
        s.generate, pct(s.generate), s.walk, pct(s.walk), s.build, pct(s.build),
        static_cast<unsigned long long>(s.triangles), static_cast<double>(s.glbBytes) / 1048576.0);
    std::printf(
        "  walk: read %.2f s = host ModelerAPI calls %.2f s + own bookkeeping %.2f s; store on "
        "the walk's thread %.2f s (hand-over to %zu workers) + waiting for the workers at the end "
        "%.2f s; Build alone %.2f M tris/s\n",
        s.read, s.hostCalls, s.read - s.hostCalls, s.store, s.workers, s.storeWait,
        s.triangles / s.build / 1e6);
    std::printf("  own share on the export's thread: bookkeeping + store + Build = %.2f s%s\n",
                s.read - s.hostCalls + s.store + s.storeWait + s.build,
                millions >= 5 ? " (goal: at most 0.8 s)" : "");
    if (millions >= 5)
        std::printf("  export end to end: best %.2f s (goal: at most 2.0 s)\n", best);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<double> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
    if (sizes.empty()) sizes = {1, 5};
    for (double m : sizes) Run(runs, m);
    return 0;
}
