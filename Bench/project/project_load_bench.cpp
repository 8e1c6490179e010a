// Opening big projects: load time of the generated cities (1 and 5 million triangles) through the
// geometry side file, beside the same city as inline JSON (nlohmann-json's DOM, the path a
// side file avoids) and beside a plain read of the side file's bytes (the floor). Memory of a
// load is measured in a child process per project: resident memory added by the load and the peak,
// against the project's own vertex and index data and against the same mesh as glTF-style
// buffers (32-byte vertices, 12 bytes per triangle). Also the ModelerAPI walk of the 1-million
// city, the reads the model export makes per corner.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "Core/SimHost.h"
#include "ModelerAPI.h"
#include "Project/ProjectFile.h"
#include "Samplegen.h"

namespace {

const std::filesystem::path kDir = std::filesystem::path(VF_BUILD_DIR) / "bench-samples";

struct City {
    const char* name;
    UInt64 triangles;
    bool sideFile;
};
const City kCities[] = {
    {"city-1m", 1000000, true}, {"city-5m", 5000000, true}, {"city-1m-inline", 1000000, false}};

std::filesystem::path FileOf(const char* name) {
    return kDir / (std::string(name) + ".json");
}

// Generates the missing cities in a child process, so that this process stays small for the
// memory figures of the children it forks later.
void MakeCities() {
    std::filesystem::create_directories(kDir);
    const pid_t pid = fork();
    if (pid != 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
        return;
    }
    for (const City& c : kCities) {
        if (std::filesystem::exists(FileOf(c.name))) continue;
        const auto t0 = std::chrono::steady_clock::now();
        samplegen::CityOptions o;
        o.targetTriangles = c.triangles;
        auto p = samplegen::BuildCity(o);
        std::string error;
        if (!samplegen::WriteSample(*p, FileOf(c.name), c.sideFile, &error)) {
            std::cerr << "bench: " << error << "\n";
            std::exit(1);
        }
        std::printf("generated %s: %llu triangles in %.1f s\n", FileOf(c.name).c_str(),
                    static_cast<unsigned long long>(p->TriangleCount()),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::fflush(stdout);
    _exit(0);
}

std::shared_ptr<vfsim::Project> LoadOrDie(const std::filesystem::path& f) {
    std::string error;
    auto p = vfsim::LoadProject(f, &error);
    if (!p) {
        std::cerr << "bench: " << error << "\n";
        std::exit(1);
    }
    return p;
}

UInt64 FileBytes(const std::filesystem::path& f) {
    UInt64 n = std::filesystem::file_size(f);
    auto geo = f;
    geo.replace_extension(".vfgeo");
    if (std::filesystem::exists(geo) && f.stem().string().find("inline") == std::string::npos)
        n += std::filesystem::file_size(geo);
    return n;
}

void BM_LoadProject(benchmark::State& state, const char* name) {
    const auto file = FileOf(name);
    UInt64 triangles = 0;
    for (auto _ : state) {
        auto p = LoadOrDie(file);
        triangles = p->TriangleCount();
        benchmark::DoNotOptimize(p.get());
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["MB_on_disk"] = static_cast<double>(FileBytes(file)) / 1e6;
    state.counters["Mtri_per_s"] = benchmark::Counter(
        static_cast<double>(triangles) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadSideFileBytes(benchmark::State& state, const char* name) {
    auto geo = FileOf(name);
    geo.replace_extension(".vfgeo");
    const auto size = std::filesystem::file_size(geo);
    for (auto _ : state) {
        std::vector<UInt64> words((size + 7) / 8);
        std::ifstream in(geo, std::ios::binary);
        in.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(size));
        benchmark::DoNotOptimize(words.data());
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}

// Reads every corner of every polygon as the model export's walk does.
void BM_WalkModel(benchmark::State& state, const char* name) {
    vfsim::Host::Get().Reset();
    auto p = LoadOrDie(FileOf(name));
    vfsim::Host::Get().SetProject(p);
    std::vector<API_Guid> all;
    ACAPI_Element_GetElemList(API_ElemType{}, &all, APIFilt_In3D | APIFilt_OnVisLayer);
    API_SightPtr sight = nullptr, previous = nullptr;
    ACAPI_Sight_CreateSight(&sight);
    ACAPI_Sight_SelectSight(sight, &previous);
    ACAPI_ModelAccess_GenerateModelWithSeparateComponents(all);
    UInt64 corners = 0;
    for (auto _ : state) {
        ModelerAPI::Model model;
        ACAPI_Sight_GetSelectedSightModel(&model);
        corners = 0;
        double sum = 0;
        for (Int32 e = 1; e <= model.GetElementCount(); ++e) {
            ModelerAPI::Element el;
            model.GetElement(e, &el);
            const bool tess = el.GetTessellatedBodyCount() > 0;
            const Int32 nb = tess ? el.GetTessellatedBodyCount() : el.GetMeshBodyCount();
            for (Int32 b = 1; b <= nb; ++b) {
                ModelerAPI::MeshBody body;
                if (tess)
                    el.GetTessellatedBody(b, &body);
                else
                    el.GetMeshBody(b, &body);
                for (Int32 q = 1; q <= body.GetPolygonCount(); ++q) {
                    ModelerAPI::Polygon poly;
                    body.GetPolygon(q, &poly);
                    for (Int32 k = 1; k <= poly.GetConvexPolygonCount(); ++k) {
                        ModelerAPI::ConvexPolygon cp;
                        poly.GetConvexPolygon(k, &cp);
                        for (Int32 i = 1; i <= cp.GetVertexCount(); ++i) {
                            ModelerAPI::Vertex v;
                            body.GetVertex(cp.GetVertexIndex(i), &v,
                                           ModelerAPI::CoordinateSystem::World);
                            const ModelerAPI::Vector n =
                                cp.GetNormalVectorByVertex(i, ModelerAPI::CoordinateSystem::World);
                            ModelerAPI::TextureCoordinate uv;
                            poly.GetTextureCoordinate(&v, &uv);
                            sum += v.x + n.z + uv.u;
                            ++corners;
                        }
                    }
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    ACAPI_Sight_SelectSight(previous, nullptr);
    ACAPI_Sight_DeleteSight(sight);
    state.counters["corners"] = static_cast<double>(corners);
    state.SetItemsProcessed(static_cast<int64_t>(corners) * state.iterations());
}

// Resident and peak memory (bytes) of a fresh process before and after loading `file`.
struct MemoryUse {
    long rssBefore = 0, rssAfter = 0, peak = 0;
    UInt64 geometry = 0, gltfEquivalent = 0, triangles = 0;
};

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

MemoryUse MeasureInChild(const std::filesystem::path& file) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        MemoryUse m;
        m.rssBefore = StatusKb("VmRSS:") * 1024;
        auto p = LoadOrDie(file);
        m.rssAfter = StatusKb("VmRSS:") * 1024;
        m.peak = StatusKb("VmHWM:") * 1024;
        m.geometry = p->GeometryBytes();
        m.triangles = p->TriangleCount();
        UInt64 vertices = 0;
        for (const auto& e : p->Elements())
            for (const auto& c : e.components)
                for (const auto& b : c.bodies) vertices += b.VertexCount();
        m.gltfEquivalent = vertices * 32 + m.triangles * 12;
        if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    MemoryUse m;
    if (read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = {};
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    MakeCities();
    std::printf("\nMemory of one load, measured in a fresh process (MB = 10^6 bytes):\n");
    std::printf("%-16s %10s %12s %12s %10s %10s %14s %14s\n", "project", "triangles", "geometry MB",
                "glTF-eq MB", "added MB", "peak MB", "added/geometry", "added/glTF-eq");
    for (const City& c : kCities) {
        const MemoryUse m = MeasureInChild(FileOf(c.name));
        const double added = static_cast<double>(m.rssAfter - m.rssBefore);
        std::printf("%-16s %10llu %12.1f %12.1f %10.1f %10.1f %14.2f %14.2f\n", c.name,
                    static_cast<unsigned long long>(m.triangles), m.geometry / 1e6,
                    m.gltfEquivalent / 1e6, added / 1e6, m.peak / 1e6,
                    added / static_cast<double>(m.geometry),
                    added / static_cast<double>(m.gltfEquivalent));
    }
    std::printf("\n");
    for (const City& c : kCities)
        benchmark::RegisterBenchmark((std::string("LoadProject/") + c.name).c_str(), BM_LoadProject,
                                     c.name)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    for (const char* name : {"city-1m", "city-5m"})
        benchmark::RegisterBenchmark((std::string("ReadSideFileBytes/") + name).c_str(),
                                     BM_ReadSideFileBytes, name)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("WalkModel/city-1m", BM_WalkModel, "city-1m")
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
