// The IFC import of the duplex and the export of what it gives.
//  - Import: `node Tools/ifcimport/ifcimport.mjs duplex.ifc` as a child process, wall time and
//    peak resident memory (wait4), beside web-ifc alone doing its part of the same work
//    (Bench/ifc/webifc-alone.mjs) in the same run.
//  - Export: ExportVisible3DModelToGlb on the imported duplex in the simulated host, triangles per
//    second, beside the same export of the small sample city (and of the demo house, whose
//    export time is mostly what any export costs).
//
//   bench_ifc [runs]      (default 5; best wall time, largest peak)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ACAPI_Environment.h"
#include "Core/SimHost.h"
#include "Export/ModelExport.h"
#include "Project/ProjectFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
};

ChildRun RunChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ChildRun r;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peakKb = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

ChildRun Best(const std::vector<std::string>& argv, int runs) {
    ChildRun best;
    best.seconds = 1e9;
    for (int i = 0; i < runs; ++i) {
        const ChildRun r = RunChild(argv);
        if (!r.ok) return r;
        best.ok = true;
        best.seconds = std::min(best.seconds, r.seconds);
        best.peakKb = std::max(best.peakKb, r.peakKb);
    }
    return best;
}

fs::path Buildings() {
    if (const char* env = std::getenv("VF_BUILDINGS")) return env;
    const fs::path src = VF_SOURCE_DIR;
    for (const fs::path& p : {src / "../shared/buildings", src / "../../shared/buildings"})
        if (fs::exists(p / "duplex.ifc")) return fs::weakly_canonical(p);
    return src / "../shared/buildings";
}

// Best export rate over `runs` of the project in the simulated host, in triangles per second.
double ExportRate(const fs::path& file, int runs, unsigned* triangles) {
    std::string error;
    std::shared_ptr<vfsim::Project> project = vfsim::LoadProject(file, &error);
    if (!project) {
        std::printf("  cannot load %s: %s\n", file.c_str(), error.c_str());
        return 0;
    }
    vfsim::Host& host = vfsim::Host::Get();
    host.Reset();
    host.OpenProject(project);
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        const Vantagefield::ModelExportResult r =
            Vantagefield::ExportVisible3DModelToGlb(Vantagefield::ModelExportOptions{});
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
        if (r.err != NoError) {
            std::printf("  export of %s failed: %s\n", file.c_str(), r.message.c_str());
            return 0;
        }
        *triangles = r.stats.triangles;
    }
    return *triangles / best;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path src = VF_SOURCE_DIR;
    const fs::path duplex = Buildings() / "duplex.ifc";
    const fs::path work = fs::path(VF_BUILD_DIR) / "bench-ifc";
    fs::create_directories(work);
    const fs::path project = work / "duplex.json";
    std::printf("IFC import of %s (%.1f MB), best of %d\n", duplex.c_str(),
                static_cast<double>(fs::file_size(duplex)) / 1e6, runs);

    const ChildRun import = Best({"node", (src / "Tools/ifcimport/ifcimport.mjs").string(),
                                  duplex.string(), project.string(), "--quiet"},
                                 runs);
    const ChildRun peer =
        Best({"node", (src / "Bench/ifc/webifc-alone.mjs").string(), duplex.string()}, runs);
    if (!import.ok || !peer.ok) {
        std::printf("  a run failed (import %s, web-ifc alone %s)\n", import.ok ? "ok" : "failed",
                    peer.ok ? "ok" : "failed");
        return 1;
    }
    std::printf("  ifcimport:      %.2f s, peak %.0f MiB\n", import.seconds,
                static_cast<double>(import.peakKb) / 1024.0);
    std::printf("  web-ifc alone:  %.2f s, peak %.0f MiB (peer)\n", peer.seconds,
                static_cast<double>(peer.peakKb) / 1024.0);
    std::printf("  ratio: time %.2fx, peak memory %.2fx the peer's\n",
                import.seconds / peer.seconds,
                static_cast<double>(import.peakKb) / static_cast<double>(peer.peakKb));

    unsigned duplexTris = 0, cityTris = 0;
    const double duplexRate = ExportRate(project, runs, &duplexTris);
    const double cityRate = ExportRate(src / "Samples/city-small.json", runs, &cityTris);
    if (duplexRate <= 0 || cityRate <= 0) return 1;
    std::printf("export of the imported duplex: %u triangles, %.2f M tris/s best of %d\n",
                duplexTris, duplexRate / 1e6, runs);
    std::printf("export of the sample city-small: %u triangles, %.2f M tris/s (peer)\n", cityTris,
                cityRate / 1e6);
    std::printf("  ratio: %.2fx the sample's rate\n", duplexRate / cityRate);
    // A smaller sample: what an export costs whatever its size.
    unsigned houseTris = 0;
    const double houseRate = ExportRate(src / "Samples/demo-house.json", runs, &houseTris);
    if (houseRate > 0)
        std::printf("export of the sample demo-house: %u triangles, %.2f M tris/s (%.1f ms)\n",
                    houseTris, houseRate / 1e6, 1e3 * houseTris / houseRate);
    return 0;
}
