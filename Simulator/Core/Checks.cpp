#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "HostState.h"
#include "Project/Project.h"
#include "Render/ViewState.h"

namespace vfsim {

const std::vector<CheckInfo>& CheckCatalogue() {
    static const std::vector<CheckInfo> kChecks = {
#define VFSIM_CHECK_ROW(name, id, description) {Check::name, id, description},
        VFSIM_CHECKS(VFSIM_CHECK_ROW)
#undef VFSIM_CHECK_ROW
    };
    return kChecks;
}

const char* CheckId(Check c) {
    for (const auto& info : CheckCatalogue())
        if (info.check == c) return info.id;
    return "unknown";
}

namespace {

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string Num(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// "hSize 1600 -> 800, zoom.offsetH 800 -> -800" for every field that differs.
std::string WindowDiff(const API_3DWindowInfo& a, const API_3DWindowInfo& b) {
    std::string d;
    auto field = [&](const char* name, double x, double y) {
        if (x == y || (std::isnan(x) && std::isnan(y))) return;
        d += (d.empty() ? "" : ", ") + std::string(name) + " " + Num(x) + " -> " + Num(y);
    };
    field("hSize", a.hSize, b.hSize);
    field("vSize", a.vSize, b.vSize);
    field("zoom.scaleH", a.zoom.scaleH, b.zoom.scaleH);
    field("zoom.scaleV", a.zoom.scaleV, b.zoom.scaleV);
    field("zoom.offsetH", a.zoom.offsetH, b.zoom.offsetH);
    field("zoom.offsetV", a.zoom.offsetV, b.zoom.offsetV);
    return d;
}

std::string StyleDiff(const API_3DStyle& a, const API_3DStyle& b) {
    std::string d;
    if (a.name.ToUtf8() != b.name.ToUtf8())
        d += "name \"" + a.name.ToUtf8() + "\" -> \"" + b.name.ToUtf8() + "\"";
    if (a.engineId != b.engineId)
        d += (d.empty() ? "" : ", ") + std::string("engine ") + std::to_string(a.engineId) +
             " -> " + std::to_string(b.engineId);
    if (a.contours != b.contours)
        d += (d.empty() ? "" : ", ") + std::string("contours ") + (a.contours ? "on" : "off") +
             " -> " + (b.contours ? "on" : "off");
    return d;
}

void VerifyView(const Host::RestorePoint::View& before, const std::string& command) {
    ViewRuntime* v = CurrentView();
    if (!v) return;
    Host& h = Host::Get();
    if (auto d = WindowDiff(before.window, v->window); !d.empty())
        h.RecordViolation(Check::Restore3DWindow, command + ": 3D window settings changed: " + d);
    if (auto d = WindowDiff(before.windowShown, v->windowShown); !d.empty())
        h.RecordViolation(Check::Restore3DWindow,
                          command + ": the 3D window shows another view: " + d);
    if (auto d = StyleDiff(before.style, v->style); !d.empty())
        h.RecordViolation(Check::Restore3DStyle, command + ": 3D style changed: " + d);
    if (auto d = StyleDiff(before.styleShown, v->styleShown); !d.empty())
        h.RecordViolation(Check::Restore3DStyle,
                          command + ": the 3D window shows another style: " + d);
    if (const std::string now = DescribeHighlight(v->highlight); now != before.highlight)
        h.RecordViolation(Check::RestoreHighlight, command + ": element highlight changed: " +
                                                       before.highlight + " -> " + now);
    if (const std::string now = DescribeHighlight(v->highlightShown); now != before.highlightShown)
        h.RecordViolation(Check::RestoreHighlight, command +
                                                       ": the 3D window shows another highlight: " +
                                                       before.highlightShown + " -> " + now);
}

}  // namespace

Host::RestorePoint Host::TakeRestorePoint() const {
    RestorePoint p;
    if (auto project = GetProject()) {
        p.hasProject = true;
        p.selectedSight = project->SelectedSight();
        p.createdSights = project->CreatedSightCount();
    }
    p.tempFiles = FilesUnder(TempFolder());
    if (ViewRuntime* v = CurrentView()) {
        p.hasView = true;
        p.view.window = v->window;
        p.view.windowShown = v->windowShown;
        p.view.style = v->style;
        p.view.styleShown = v->styleShown;
        p.view.highlight = DescribeHighlight(v->highlight);
        p.view.highlightShown = DescribeHighlight(v->highlightShown);
    }
    p.handedOut = LiveHandedOut();
    return p;
}

bool Host::VerifyRestored(const RestorePoint& before, const std::string& command) {
    size_t violationsBefore = Violations().size();
    auto project = GetProject();
    if (before.hasProject && project) {
        if (project->SelectedSight() != before.selectedSight)
            RecordViolation(Check::RestoreSight,
                            command + ": another 3D sight is selected than before");
        if (project->CreatedSightCount() != before.createdSights)
            RecordViolation(Check::RestoreSight, command + ": " +
                                                     std::to_string(project->CreatedSightCount() -
                                                                    before.createdSights) +
                                                     " created sight(s) not deleted");
    }
    if (before.hasView) VerifyView(before.view, command);
    if (const int live = LiveHandedOut(); live > before.handedOut)
        RecordViolation(Check::LocationLeaked, command + ": " +
                                                   std::to_string(live - before.handedOut) +
                                                   " object(s) the host handed out not deleted (" +
                                                   DescribeHandedOut() + " alive)");
    std::vector<std::filesystem::path> now = FilesUnder(TempFolder()), added;
    std::set_difference(now.begin(), now.end(), before.tempFiles.begin(), before.tempFiles.end(),
                        std::back_inserter(added));
    for (const auto& f : added)
        RecordViolation(Check::TempFilesLeaked,
                        command + ": left " + f.filename().string() + " in the temporary folder");
    return Violations().size() == violationsBefore;
}

bool Host::ScanForSecret(const std::filesystem::path& dir, const std::string& secret) {
    if (secret.empty()) return false;
    bool clean = true;
    for (const auto& f : FilesUnder(dir)) {
        std::ifstream in(f, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.find(secret) != std::string::npos) {
            RecordViolation(Check::TokenLeaked, "the secret is in " + f.string());
            clean = false;
        }
    }
    return clean;
}

}  // namespace vfsim
