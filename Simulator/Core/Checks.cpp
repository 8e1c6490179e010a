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
        {Check::MainThread, "main-thread",
         "a host operation was entered from a thread other than the main thread"},
        {Check::RestoreSight, "restore-sight",
         "the selected 3D sight differs from before the command, or a created sight was left"},
        {Check::Restore3DWindow, "restore-3d-window",
         "the 3D window settings or what the window shows differ from before the command"},
        {Check::Restore3DStyle, "restore-3d-style", "the 3D style differs from before the command"},
        {Check::RestoreHighlight, "restore-highlight",
         "the element highlight, as set or as shown, differs from before the command"},
        {Check::TempFilesLeaked, "temp-files-leaked",
         "files the add-on created in the temporary folder are still there"},
        {Check::TokenLeaked, "token-leaked",
         "the sign-in token was found in a file under HOME or in the log"},
        {Check::BadHandle, "bad-handle", "an invalid handle or index was passed to the host"},
        {Check::EventLoopReentry, "event-loop-reentry",
         "the event loop was run from inside a delivered event"},
        {Check::LateRegistration, "late-registration",
         "a menu or a service was registered outside RegisterInterface"},
        {Check::CallAfterFreeData, "call-after-freedata",
         "the add-on called the host (a report, a posted command) after FreeData"},
        {Check::DGObserverAttached, "dg-observer-attached",
         "an observer was destroyed while attached, or a panel or item with observers attached"},
        {Check::DGUnbalanced, "dg-unbalanced",
         "begin and end of event processing or of move-resize do not pair"},
        {Check::DGAliveAfterFreeData, "dg-alive-after-freedata",
         "a palette, item or observer is still alive after FreeData"},
        {Check::JSBridgeLapsed, "js-bridge-lapsed",
         "a page finished loading and the object registered for the page before was not "
         "registered again"},
        {Check::LocationLeaked, "location-leaked",
         "a file location or string the host handed to the add-on was not released"},
        {Check::ModelessLeftRegistered, "modeless-left-registered",
         "a modeless palette was still registered with the host when the add-on was unloaded"},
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
