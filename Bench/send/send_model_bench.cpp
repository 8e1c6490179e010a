// The send-model command end to end inside the simulated host: the generated city of about one
// million triangles exported and sent to vfservice on loopback (begin, PUT of the .glb to the
// signed address, confirm), as the menu item runs it. Per run: the time of the export (timed
// around the real export through the export step's runner hook), of the begin, the PUT and the
// confirm (from the command's own log lines, millisecond stamps), and from the command to the
// success message. Memory is counted on the heap (HeapCounter): the most held above what the open
// project held before the command, what is held when the upload starts (the .glb), and the most
// held above that during the upload, which a copy of the .glb would show.
//
// The runs are repeated with every thread of this process on one CPU (vfservice keeps its own).
// The .glb the service stored is validated afterwards and must be the bytes the add-on sent.
//
//   bench_send_model [--smoke] [runs] [millions]      (defaults 3 and 1; --smoke: 0.02, one run)

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../codecs/HeapCounter.h"
#include "ACAPI_Environment.h"
#include "Core/SimHost.h"
#include "Export/ModelExport.h"
#include "Export/ModelExportStep.h"
#include "Export/SendModelCommand.h"
#include "Export/SendModelUpload.h"
#include "Logger/Logger.h"
#include "Measure.h"
#include "Project/Project.h"
#include "Samplegen.h"
#include "Seams/Seams.h"
#include "ServiceProcess.h"
#include "Settings/Settings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using namespace std::chrono_literals;

const char* kToken = "bench-token";

double Mib(long long bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

// vfservice on a free loopback port, with its store in a folder of its own.
class Service {
public:
    explicit Service(const fs::path& store) : service_(VF_VFSERVICE_PATH, kToken, store) {}
    bool ok() const { return service_.ok(); }
    std::string Base() const { return service_.Base(); }
    nlohmann::json Status() const {
        return nlohmann::json::parse(service_.Status(), nullptr, false);
    }

private:
    vftest::ServiceProcess service_;
};

// The time stamp (seconds of the day) of the last log line whose message starts with `prefix`;
// -1 when none.
double LastStamp(const std::vector<std::string>& lines, const std::string& prefix) {
    const std::vector<double> stamps = bench::LogStamps(lines, 0, prefix);
    return stamps.empty() ? -1 : stamps.back();
}

struct Run {
    bool ok = false;
    double exportS = 0, beginMs = 0, putS = 0, confirmMs = 0, totalS = 0;
    double cpu = 0;  // seconds of this process, command to message
    std::uint64_t glbBytes = 0;
    std::uint32_t triangles = 0;
    long long peakAbove = 0;     // most heap held above the open project, whole send
    long long heldAtUpload = 0;  // heap held above the open project when the worker starts
    long long uploadExtra = 0;   // most heap held above that, during the three requests
    std::string failure;
};

struct UploadMarks {
    std::mutex mutex;
    long long liveAt30 = -1;
    long long peakBefore30 = 0;
};

Run SendOnce(const fs::path& logFile) {
    Run run;
    vfsim::Host& host = vfsim::Host::Get();
    host.ClearReport();

    Clock::duration exportTime{};
    UploadMarks marks;
    Vantagefield::Seams seams;
    seams.exportModel = [&exportTime](const Vantagefield::ModelExportOptions& options) {
        const auto t = Clock::now();
        Vantagefield::ModelExportResult r = Vantagefield::ExportVisible3DModelToGlb(options);
        exportTime = Clock::now() - t;
        return r;
    };
    seams.postStepObserver = [&marks](Int32 percent, const std::string&) {
        if (percent != 30) return;
        std::lock_guard<std::mutex> lock(marks.mutex);
        marks.peakBefore30 = bench::HeapPeak();
        marks.liveAt30 = bench::HeapLive();
        bench::ResetHeapPeak();
    };
    std::optional<Vantagefield::ScopedSeams> inForce(std::in_place, std::move(seams));

    const long long baseline = bench::HeapLive();
    bench::ResetHeapPeak();
    const auto start = Clock::now();
    const double cpu0 = bench::ProcessCpuSeconds();
    if (Vantagefield::RunSendModelToVantagefield() != NoError) {
        run.failure = "the command was refused";
        return run;
    }
    const bool ended = host.RunUntil([] { return !Vantagefield::IsSendModelInProgress(); },
                                     std::chrono::minutes(10));
    host.RunUntilIdle();
    run.totalS = bench::Seconds(Clock::now() - start);
    run.cpu = bench::ProcessCpuSeconds() - cpu0;
    const long long peakAfter30 = bench::HeapPeak();
    inForce.reset();

    const auto report = host.Report();
    if (!ended || report.empty() ||
        report.back().text.rfind("Vantagefield: model uploaded.", 0) != 0) {
        run.failure = report.empty() ? "no message" : report.back().text;
        return run;
    }
    const auto lines = bench::ReadLines(logFile.string());
    const double uploading = LastStamp(lines, "SendModel: uploading ");
    const double begun = LastStamp(lines, "SendModel: begin OK");
    const double put = LastStamp(lines, "SendModel: PUT OK");
    const double confirmed = LastStamp(lines, "SendModel: confirm OK");
    run.exportS = bench::Seconds(exportTime);
    run.beginMs = 1e3 * (begun - uploading);
    run.putS = put - begun;
    run.confirmMs = 1e3 * (confirmed - put);
    {
        std::lock_guard<std::mutex> lock(marks.mutex);
        run.peakAbove = std::max(marks.peakBefore30, peakAfter30) - baseline;
        run.heldAtUpload = marks.liveAt30 - baseline;
        run.uploadExtra = peakAfter30 - marks.liveAt30;
    }
    const std::string text = report.back().text;
    run.triangles = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 30, nullptr, 10));
    const std::string wrote = "SendModel: uploading ";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::size_t p = it->find(wrote);
        if (p != std::string::npos) {
            run.glbBytes = std::strtoull(it->c_str() + p + wrote.size(), nullptr, 10);
            break;
        }
    }
    run.ok = true;
    return run;
}

bench::Figures Stage(const std::vector<Run>& runs, double Run::*field, double toSeconds,
                     bool withCpu = false) {
    std::vector<bench::Sample> samples;
    for (const Run& r : runs) samples.push_back({r.*field * toSeconds, withCpu ? r.cpu : -1});
    return bench::Summarise(samples);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 3);
    const int runs = options.runs;
    const double millions = options.smoke          ? 0.02
                            : options.rest.empty() ? 1.0
                                                   : std::atof(options.rest[0].c_str());

    const fs::path root = fs::temp_directory_path() / ("vf-bench-send-" + std::to_string(getpid()));
    const fs::path home = root / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    Service svc(root / "store");
    if (!svc.ok()) {
        std::fprintf(stderr, "vfservice did not start\n");
        return 1;
    }

    samplegen::CityOptions co;
    co.targetTriangles = static_cast<UInt64>(millions * 1e6);
    auto t = Clock::now();
    std::shared_ptr<vfsim::Project> city = samplegen::BuildCity(co);
    std::printf("city %.1fM: %llu triangles, %zu elements, built in %.1f s\n", millions,
                static_cast<unsigned long long>(city->TriangleCount()), city->Elements().size(),
                bench::Seconds(Clock::now() - t));

    vfsim::Host& host = vfsim::Host::Get();
    vfsim::HostConfig cfg;
    cfg.tempFolder = root / "hosttmp";
    host.Reset(cfg);
    std::string error;
    if (!host.AttachAddOn(fs::path(VF_SOURCE_DIR) / "Resources" / "Vantagefield.rsrc.json",
                          &error)) {
        std::fprintf(stderr, "add-on resources: %s\n", error.c_str());
        return 1;
    }
    host.OpenProject(city);
    API_EnvirParams envir;
    CheckEnvironment(&envir);
    if (RegisterInterface() != NoError || Initialize() != NoError) {
        std::fprintf(stderr, "the add-on did not start\n");
        return 1;
    }
    Vantagefield::Settings::Get().apiBaseUrl = svc.Base();
    Vantagefield::Settings::Get().SetAuthToken(kToken);
    const fs::path logFile = Vantagefield::Logger::Get().LogFile();

    const auto sendRuns = [&](int count, std::vector<Run>& into) {
        for (int i = 0; i < count; ++i) {
            // The service keeps every upload; only the last one is looked at.
            std::error_code ec;
            for (const auto& m : svc.Status().at("models"))
                if (m.at("stored").get<bool>()) fs::remove(m.at("path").get<std::string>(), ec);
            Run r = SendOnce(logFile);
            if (!r.ok) {
                bench::Verify(false, "a send failed: " + r.failure);
                return false;
            }
            into.push_back(r);
        }
        return true;
    };
    std::vector<Run> done, pinned;
    bool ok = sendRuns(runs, done);
    if (ok) {
        const bench::OneCpu one;
        ok = sendRuns(std::max(1, runs / 2), pinned);
    }
    if (!ok) return bench::Finish();

    const nlohmann::json status = svc.Status();
    const nlohmann::json& last = status.at("models").back();
    const Run& r = done.back();
    bench::Table table("send model of the " + std::to_string(millions).substr(0, 4) +
                       "M city: " + std::to_string(r.triangles) + " triangles, glb " +
                       std::to_string(r.glbBytes) + " bytes, command to message");
    table.Ours("send model, command to message", Stage(done, &Run::totalS, 1, true),
               Stage(pinned, &Run::totalS, 1, true), {}, true);
    table.Row("export (the export step's runner)", Stage(done, &Run::exportS, 1),
              bench::Threads::Many);
    table.Row("begin (log stamps)", Stage(done, &Run::beginMs, 1e-3), bench::Threads::Many);
    table.Row("PUT of the .glb (log stamps)", Stage(done, &Run::putS, 1), bench::Threads::Many);
    table.Row("confirm (log stamps)", Stage(done, &Run::confirmMs, 1e-3), bench::Threads::Many);
    table.Print();
    std::printf(
        "  (CPU is this process's; '-' where a stage is timed by log stamps alone; the "
        "rest of the total is the 250 ms delay, the log-folder copy and the hand-offs)\n");
    long long peak = 0, held = 0, extra = 0;
    for (const Run& x : done) {
        peak = std::max(peak, x.peakAbove);
        held = std::max(held, x.heldAtUpload);
        extra = std::max(extra, x.uploadExtra);
    }
    std::printf(
        "  heap above the open project: peak %.1f MiB (the export), held when the upload "
        "starts %.1f MiB (%.2f x the glb), most added during the requests %.2f MiB\n",
        Mib(peak), Mib(held), static_cast<double>(held) / static_cast<double>(r.glbBytes),
        Mib(extra));
    bench::Verify(
        last.at("confirmed").get<bool>() && last.at("bytes").get<std::uint64_t>() == r.glbBytes,
        "the service does not hold the confirmed .glb");
    std::string report;
    bench::Verify(bench::ValidateGlbFile(last.at("path").get<std::string>(), &report),
                  "the stored .glb is not valid glTF: " + report);

    FreeData();
    std::error_code ec;
    fs::remove_all(root, ec);
    return bench::Finish();
}
