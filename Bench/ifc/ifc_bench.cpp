// The IFC import of the duplex and the export of what it gives.
//  - Import: `node Tools/ifcimport/ifcimport.mjs duplex.ifc` as a child process (wall and CPU
//    time, peak resident memory), beside web-ifc alone doing its part of the same work
//    (Bench/ifc/webifc-alone.mjs) in the same run; both also with every thread on one CPU.
//  - Export: ExportVisible3DModelToGlb on the imported duplex in the simulated host, beside the
//    same export of the small sample city and of the demo house (whose export time is mostly what
//    any export costs). Every imported project is opened and every .glb validated afterwards.
//
//   bench_ifc [--smoke] [runs]      (default 5; --smoke: the small IfcOpenHouse, one run)
//
// The buildings are read in place from ../shared/buildings beside the checkout (or VF_BUILDINGS).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "ACAPI_Environment.h"
#include "Core/SimHost.h"
#include "Export/ModelExport.h"
#include "Measure.h"
#include "Project/ProjectFile.h"

namespace {

namespace fs = std::filesystem;

fs::path Buildings() {
    if (const char* env = std::getenv("VF_BUILDINGS")) return env;
    return VF_BUILDINGS_DIR;
}

// The child's runs: wall and CPU time (the child's, as this process waits for it) and its peak.
bench::Figures RunImport(const std::vector<std::string>& argv, int runs, long* peakKb, bool* ok) {
    std::vector<bench::Sample> samples;
    for (int i = 0; i < runs && *ok; ++i) {
        const bench::Stopwatch watch;
        const bench::ChildResult r = bench::RunChild(argv);
        samples.push_back(watch.Elapsed());
        *peakKb = std::max(*peakKb, r.peakKb);
        if (r.exitCode != 0) {
            std::printf("  %s failed (exit %d): %s\n", argv[1].c_str(), r.exitCode,
                        r.output.c_str());
            *ok = false;
        }
    }
    return bench::Summarise(samples);
}

std::string PeakNote(long kb) {
    char note[64];
    std::snprintf(note, sizeof note, "peak %.0f MiB resident", static_cast<double>(kb) / 1024.0);
    return note;
}

// The import of `ifc` into `project` beside web-ifc alone; false when a run failed.
bool BenchImport(const fs::path& ifc, const fs::path& project, int runs) {
    const fs::path src = VF_SOURCE_DIR;
    const std::vector<std::string> import = {"node",
                                             (src / "Tools/ifcimport/ifcimport.mjs").string(),
                                             ifc.string(), project.string(), "--quiet"};
    const std::vector<std::string> alone = {"node", (src / "Bench/ifc/webifc-alone.mjs").string(),
                                            ifc.string()};
    bool ok = true;
    long importPeak = 0, alonePeak = 0, pinnedPeak = 0;
    const bench::Figures ours = RunImport(import, runs, &importPeak, &ok);
    const bench::Figures peer = RunImport(alone, runs, &alonePeak, &ok);
    bench::Figures oursOne, peerOne;
    {
        const bench::OneCpu pinned;
        oursOne = RunImport(import, runs, &pinnedPeak, &ok);
        peerOne = RunImport(alone, runs, &pinnedPeak, &ok);
    }
    if (!ok) return false;
    bench::Table table("IFC import of " + ifc.filename().string() + " (" +
                       std::to_string(fs::file_size(ifc) / 1000) + " kB), node + web-ifc");
    table.Ours("ifcimport", ours, oursOne, PeakNote(importPeak), true);
    table.Peer("web-ifc alone (open, meshes, copies)", peer, bench::Threads::Many,
               PeakNote(alonePeak));
    table.Peer("web-ifc alone", peerOne, bench::Threads::OneCpu);
    table.Print();
    std::printf("  peak memory: %.2fx the peer's\n",
                static_cast<double>(importPeak) / static_cast<double>(std::max(1L, alonePeak)));
    return true;
}

// The export of `file` in the simulated host, shipped and on one CPU; the last .glb is written to
// `glb` and validated.
bool BenchExport(bench::Table& table, const std::string& name, const fs::path& file, int runs,
                 const fs::path& glb, bool ours) {
    std::string error;
    std::shared_ptr<vfsim::Project> project = vfsim::LoadProject(file, &error);
    bench::Verify(project != nullptr, "cannot open " + file.string() + ": " + error);
    if (!project) return false;
    vfsim::Host& host = vfsim::Host::Get();
    host.Reset();
    host.OpenProject(project);
    Vantagefield::ModelExportResult last;
    const auto once = [&] {
        last = Vantagefield::ModelExportResult{};
        last = Vantagefield::ExportVisible3DModelToGlb(Vantagefield::ModelExportOptions{});
    };
    const bench::Figures shipped = bench::Measure(runs, once);
    bench::Figures one;
    {
        const bench::OneCpu pinned;
        one = bench::Measure(runs, once);
    }
    bench::Verify(last.err == NoError && !last.glb.empty(),
                  "the export of " + file.string() + " failed: " + last.message);
    if (last.err != NoError) return false;
    std::ofstream(glb, std::ios::binary)
        .write(reinterpret_cast<const char*>(last.glb.data()),
               static_cast<std::streamsize>(last.glb.size()));
    std::string report;
    bench::Verify(bench::ValidateGlbFile(glb.string(), &report),
                  glb.string() + " is not valid glTF: " + report);
    char note[96];
    std::snprintf(note, sizeof note, "%u triangles, %.2f M tris/s (median)", last.stats.triangles,
                  last.stats.triangles / shipped.wall.median / 1e6);
    if (ours) {
        table.Ours(name, shipped, one, note, true);
    } else {
        table.Row(name, shipped, bench::Threads::Many, note);
        table.Row(name, one, bench::Threads::OneCpu);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 5);
    const fs::path src = VF_SOURCE_DIR;
    const fs::path ifc = Buildings() / (options.smoke ? "IfcOpenHouse_IFC4.ifc" : "duplex.ifc");
    std::error_code ec;
    if (!fs::is_regular_file(ifc, ec)) {
        std::printf(
            "bench_ifc: missing input %s: the public buildings are read from ../shared/buildings "
            "beside the checkout (or the folder VF_BUILDINGS names)\n",
            ifc.c_str());
        return 1;
    }
    if (!fs::is_directory(src / "node_modules" / "web-ifc", ec)) {
        std::printf("bench_ifc: missing node_modules/web-ifc: run scripts/bootstrap\n");
        return 1;
    }
    const fs::path work = fs::path(VF_BUILD_DIR) / "bench-ifc";
    fs::create_directories(work);
    const fs::path project = work / (ifc.stem().string() + ".json");
    if (!BenchImport(ifc, project, options.runs)) return 1;

    bench::Table exports(
        "export of the imported building and of two samples, in the simulated "
        "host, to memory");
    const bool ok =
        BenchExport(exports, "export of the imported " + ifc.stem().string(), project, options.runs,
                    work / "imported.glb", true) &&
        BenchExport(exports, "export of Samples/city-small", src / "Samples/city-small.json",
                    options.runs, work / "city-small.glb", false) &&
        BenchExport(exports, "export of Samples/demo-house", src / "Samples/demo-house.json",
                    options.runs * 2, work / "demo-house.glb", false);
    exports.Print();
    if (!ok) return 1;
    return bench::Finish();
}
