// Opening big projects: load time of the generated cities (1 and 5 million triangles) through the
// geometry side file, beside the same city as inline JSON (nlohmann-json's DOM, the path a
// side file avoids) and beside a plain read of the side file's bytes (the floor). Memory of a
// load is measured in a child process per project: resident memory added by the load and the peak,
// against the project's own vertex and index data and against the same mesh as glTF-style
// buffers (32-byte vertices, 12 bytes per triangle). Also the ModelerAPI walk of the 1-million
// city, the reads the model export makes per corner. Every loaded project is checked for its
// triangles, and the two forms of the 1-million city for the same ones.
//
//   bench_project_load [--smoke] [runs]      (default 5; --smoke: cities of 20 k triangles)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "Core/SimHost.h"
#include "Measure.h"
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
std::vector<City> gCities = {
    {"city-1m", 1000000, true}, {"city-5m", 5000000, true}, {"city-1m-inline", 1000000, false}};
const std::vector<City> kSmokeCities = {
    {"city-20k", 20000, true}, {"city-40k", 40000, true}, {"city-20k-inline", 20000, false}};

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
    for (const City& c : gCities) {
        if (std::filesystem::exists(FileOf(c.name))) continue;
        const auto t0 = bench::Clock::now();
        samplegen::CityOptions o;
        o.targetTriangles = c.triangles;
        auto p = samplegen::BuildCity(o);
        std::string error;
        if (!samplegen::WriteSample(*p, FileOf(c.name), c.sideFile, &error)) {
            std::cerr << "bench: " << error << "\n";
            std::exit(1);
        }
        std::printf("generated %s: %llu triangles in %.1f s\n", FileOf(c.name).c_str(),
                    static_cast<unsigned long long>(p->TriangleCount()), bench::SecondsSince(t0));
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

void BenchLoad(const City& c, int runs, UInt64* triangles) {
    const auto file = FileOf(c.name);
    const bench::Figures f = bench::Measure(runs, [&] {
        auto p = LoadOrDie(file);
        *triangles = p->TriangleCount();
    });
    char note[96];
    std::snprintf(note, sizeof note, "%llu triangles, %.1f MB on disk, %.1f M tris/s",
                  static_cast<unsigned long long>(*triangles),
                  static_cast<double>(FileBytes(file)) / 1e6,
                  static_cast<double>(*triangles) / f.wall.median / 1e6);
    bench::Table t(std::string("LoadProject ") + c.name +
                   (c.sideFile ? " (geometry side file)" : " (inline JSON)"));
    t.Ours("LoadProject", f, {}, note);
    if (c.sideFile) {
        // The floor: the side file's bytes read into memory.
        auto geo = file;
        geo.replace_extension(".vfgeo");
        const auto size = std::filesystem::file_size(geo);
        const bench::Figures read = bench::Measure(runs, [&] {
            std::vector<UInt64> words((size + 7) / 8);
            std::ifstream in(geo, std::ios::binary);
            in.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(size));
        });
        t.Peer("a plain read of the side file's bytes", read, bench::Threads::One);
    }
    t.Print();
    bench::Verify(*triangles >= c.triangles / 2, std::string(c.name) + " has too few triangles");
}

// Reads every corner of every polygon as the model export's walk does.
void BenchWalk(const char* name, int runs) {
    vfsim::Host::Get().Reset();
    auto p = LoadOrDie(FileOf(name));
    vfsim::Host::Get().SetProject(p);
    GS::Array<API_Guid> all;
    ACAPI_Element_GetElemList(API_ElemType{}, &all, APIFilt_In3D | APIFilt_OnVisLayer);
    void *sight = nullptr, *previous = nullptr;
    ACAPI_Sight_CreateSight(&sight);
    ACAPI_Sight_SelectSight(sight, &previous);
    ACAPI_ModelAccess_GenerateModelWithSeparateComponents(all);
    UInt64 corners = 0;
    double sum = 0;
    const bench::Figures f = bench::Measure(runs, [&] {
        ModelerAPI::Model model;
        ACAPI_Sight_GetSelectedSightModel(model);
        corners = 0;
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
    });
    ACAPI_Sight_SelectSight(previous, nullptr);
    ACAPI_Sight_DeleteSight(sight);
    char note[64];
    std::snprintf(note, sizeof note, "%llu corners, %.1f M corners/s",
                  static_cast<unsigned long long>(corners),
                  static_cast<double>(corners) / f.wall.median / 1e6);
    bench::Table t(std::string("ModelerAPI walk of ") + name +
                   " (every corner as the export reads it)");
    t.Ours("the simulated host's ModelerAPI", f, {}, note);
    t.Print();
    bench::Verify(corners > 0 && std::isfinite(sum), "the walk read no corners");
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
    const bench::Options options = bench::ParseOptions(argc, argv, 5);
    if (options.smoke) gCities = kSmokeCities;
    MakeCities();
    std::printf("\nMemory of one load, measured in a fresh process (MB = 10^6 bytes):\n");
    std::printf("%-16s %10s %12s %12s %10s %10s %14s %14s\n", "project", "triangles", "geometry MB",
                "glTF-eq MB", "added MB", "peak MB", "added/geometry", "added/glTF-eq");
    for (const City& c : gCities) {
        const MemoryUse m = MeasureInChild(FileOf(c.name));
        bench::Verify(m.triangles > 0, std::string("the child could not load ") + c.name);
        const double added = static_cast<double>(m.rssAfter - m.rssBefore);
        std::printf("%-16s %10llu %12.1f %12.1f %10.1f %10.1f %14.2f %14.2f\n", c.name,
                    static_cast<unsigned long long>(m.triangles), m.geometry / 1e6,
                    m.gltfEquivalent / 1e6, added / 1e6, m.peak / 1e6,
                    added / static_cast<double>(m.geometry),
                    added / static_cast<double>(m.gltfEquivalent));
    }
    std::vector<UInt64> triangles(gCities.size());
    for (size_t i = 0; i < gCities.size(); ++i) BenchLoad(gCities[i], options.runs, &triangles[i]);
    bench::Verify(triangles[0] == triangles[2],
                  "the side-file and inline forms of the same city differ in triangles");
    BenchWalk(gCities[0].name, std::max(1, options.runs / 2));
    return bench::Finish();
}
