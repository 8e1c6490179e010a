// The checks of the host's state after a command that read the 3D window: the restore point and
// its verification, and the scan for a leaked secret. Host members, defined beside the 3D window
// they read so that the core needs no renderer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <tuple>

#include "Core/HostState.h"
#include "Project/Project.h"
#include "Render/ViewState.h"

namespace vfsim {

namespace {

// Lists the regular files below dir, subfolders included. The error_code overloads keep the walk
// from throwing: a folder that does not exist yields an empty list, and a failing step ends the
// walk with what was found so far.
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) out.push_back(it->path());
    // The walk's order is unspecified, while VerifyRestored passes two of these lists to
    // std::set_difference, which needs both sorted the same way.
    std::sort(out.begin(), out.end());
    return out;
}

// Seventeen significant digits tell any two different doubles apart, so two values that compare
// unequal never print alike in a difference message. Whole numbers stay short: 800 prints as
// "800".
std::string Num(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// "hSize 1600 -> 800, zoom.offsetH 800 -> -800" for every field that differs.
std::string WindowDiff(const Window3D& a, const Window3D& b) {
    // An empty result means that no field differs; the callers test for just that. The comparison
    // is exact, without a tolerance, so a zoom recomputed with a rounding error counts as changed.
    // Two NaNs count as equal, although == says otherwise, so an undefined value that stayed
    // undefined is not reported.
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

// Yields references to the three channels, not copies, so the colour has to outlive the tuple. In
// SameOtherFields both styles do, as the tuples are compared before it returns.
auto Rgb(const API_RGBColor& c) {
    return std::tie(c.f_red, c.f_green, c.f_blue);
}

// The fields of a style this host keeps but does not draw.
bool SameOtherFields(const API_3DStyle& a, const API_3DStyle& b) {
    // Both styles go through one lambda, so the two tuples cannot list different fields. A field
    // left out here, and not compared in StyleDiff either, can change without being noticed.
    auto rest = [](const API_3DStyle& s) {
        return std::make_tuple(
            s.model3D, s.transparency, s.monochromeEnabled, Rgb(s.monochromeSurfaceRGB),
            Rgb(s.monochromeContourRGB), s.bkgAsInRendering, s.chainBkgColors, Rgb(s.bkgSkyColor),
            Rgb(s.backGroundRGB), s.shadCont, s.vectSunShadow, s.vectHatchOn, s.contourThickness,
            s.silhouetteThickness, s.vectorialHatchingThickness, s.shadowContourThickness,
            s.castShadowPercent, s.shadingPercent, s.shadowElevation, s.show3DHotSpotsOnly);
    };
    return rest(a) == rest(b);
}

// "engine 1 -> 0, contours on -> off" for the fields the window draws; "other fields" when only
// the rest differs.
std::string StyleDiff(const API_3DStyle& a, const API_3DStyle& b) {
    std::string d;
    auto add = [&](const std::string& s) { d += (d.empty() ? "" : ", ") + s; };
    if (StyleName(a) != StyleName(b))
        add("name \"" + StyleName(a) + "\" -> \"" + StyleName(b) + "\"");
    if (a.engineId != b.engineId)
        add("engine " + std::to_string(a.engineId) + " -> " + std::to_string(b.engineId));
    // Only off against not off counts here. A change from one contour kind to another leaves both
    // flags true and adds nothing, but shadCont is also in SameOtherFields, so it still comes out
    // as "other fields".
    const bool ca = a.shadCont != APIShadContours_Off, cb = b.shadCont != APIShadContours_Off;
    if (ca != cb)
        add(std::string("contours ") + (ca ? "on" : "off") + " -> " + (cb ? "on" : "off"));
    // Reached only while nothing else was found, so an engine change together with a transparency
    // change names the engine alone. The result is still not empty, which is what makes the caller
    // record a violation.
    if (d.empty() && !SameOtherFields(a, b)) add("other fields");
    return d;
}

// Every style definition as it was, and the current style.
void VerifyStyles(const Host::RestorePoint::View& before, ViewRuntime& v,
                  const std::string& command) {
    Host& h = Host::Get();
    // Styles are matched by name, not by position, so a changed order is no violation. A renamed
    // style shows up as gone.
    for (const API_3DStyle& was : before.styles) {
        const API_3DStyle* now = FindStyle(v, StyleName(was));
        if (!now)
            h.RecordViolation(Check::Restore3DStyle,
                              command + ": 3D style \"" + StyleName(was) + "\" is gone");
        else if (auto d = StyleDiff(was, *now); !d.empty())
            h.RecordViolation(Check::Restore3DStyle,
                              command + ": 3D style \"" + StyleName(was) + "\" changed: " + d);
    }
    // Comparing sizes is enough because the loop has already looked up each earlier name. With
    // three styles before, one of them replaced by a new one, the sizes agree and the loop reports
    // the missing name.
    if (v.styles.size() > before.styles.size())
        h.RecordViolation(Check::Restore3DStyle, command + ": 3D styles were added");
    // The current style is an index into v.styles, and an index could point at another style once
    // the list has changed; the restore point therefore keeps the name.
    if (const std::string now = StyleName(v.styles[v.currentStyle]); now != before.currentStyle)
        h.RecordViolation(Check::Restore3DStyle, command + ": the current 3D style is \"" + now +
                                                     "\", not \"" + before.currentStyle + "\"");
    // The style on display is held apart from the definitions, so it can differ even when every
    // definition and the current style are back as they were.
    if (auto d = StyleDiff(before.styleShown, v.styleShown); !d.empty())
        h.RecordViolation(Check::Restore3DStyle,
                          command + ": the 3D window shows another style: " + d);
}

void VerifyView(const Host::RestorePoint::View& before, const std::string& command) {
    ViewRuntime* v = CurrentView();
    if (!v) return;
    Host& h = Host::Get();
    // The settings and what the window shows are compared separately. A command that puts hSize
    // back from 800 to 1600 but leaves windowShown at 800 passes this check and fails the next
    // one.
    if (auto d = WindowDiff(before.window, v->window); !d.empty())
        h.RecordViolation(Check::Restore3DWindow, command + ": 3D window settings changed: " + d);
    if (auto d = WindowDiff(before.windowShown, v->windowShown); !d.empty())
        h.RecordViolation(Check::Restore3DWindow,
                          command + ": the 3D window shows another view: " + d);
    VerifyStyles(before, *v, command);
    // Highlights are compared through their descriptions, the same text the restore point stores,
    // so only a difference that DescribeHighlight expresses is found.
    if (const std::string now = DescribeHighlight(v->highlight); now != before.highlight)
        h.RecordViolation(Check::RestoreHighlight, command + ": element highlight changed: " +
                                                       before.highlight + " -> " + now);
    if (const std::string now = DescribeHighlight(v->highlightShown); now != before.highlightShown)
        h.RecordViolation(Check::RestoreHighlight, command +
                                                       ": the 3D window shows another highlight: " +
                                                       before.highlightShown + " -> " + now);
}

}  // namespace

// Records the state that VerifyRestored later compares with, so it has to be called before the
// command runs. The project and view parts are filled only when there are such; hasProject and
// hasView tell the check whether to look at them.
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
        p.view.styles = v->styles;
        p.view.currentStyle = StyleName(v->styles[v->currentStyle]);
        p.view.styleShown = v->styleShown;
        p.view.highlight = DescribeHighlight(v->highlight);
        p.view.highlightShown = DescribeHighlight(v->highlightShown);
    }
    // Kept as a baseline: objects already alive now are not charged to the command.
    p.handedOut = LiveHandedOut();
    return p;
}

// Records one violation for each difference found instead of stopping at the first, so a single
// call describes everything that the command left behind.
bool Host::VerifyRestored(const RestorePoint& before, const std::string& command) {
    // The list may already hold violations from earlier commands, so the result rests on whether
    // it grew during this call, not on whether it is empty.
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
    // Only growth counts. With 2 objects alive before and 5 now, 3 are reported; fewer than before
    // is no violation.
    if (const int live = LiveHandedOut(); live > before.handedOut)
        RecordViolation(Check::LocationLeaked, command + ": " +
                                                   std::to_string(live - before.handedOut) +
                                                   " object(s) the host handed out not deleted (" +
                                                   DescribeHandedOut() + " alive)");
    std::vector<std::filesystem::path> now = FilesUnder(TempFolder()), added;
    // Keeps the paths that are in the new list but not in the old one. From {a, b} before and {b,
    // c} now it yields {c}; the vanished a is not reported. A file that was overwritten in place
    // keeps its path and does not count as added.
    std::set_difference(now.begin(), now.end(), before.tempFiles.begin(), before.tempFiles.end(),
                        std::back_inserter(added));
    for (const auto& f : added)
        RecordViolation(Check::TempFilesLeaked,
                        command + ": left " + f.filename().string() + " in the temporary folder");
    return Violations().size() == violationsBefore;
}

bool Host::ScanForSecret(const std::filesystem::path& dir, const std::string& secret) {
    // A search for an empty string succeeds at position 0 of any text, so every file would count
    // as a leak. False thus means either a hit, which records a violation, or that there was
    // nothing to search for, which records none.
    if (secret.empty()) return false;
    bool clean = true;
    for (const auto& f : FilesUnder(dir)) {
        std::ifstream in(f, std::ios::binary);
        // The whole file is read into memory, so a secret cannot be missed by falling across two
        // blocks. The extra parentheses around the first iterator keep the line from being parsed
        // as a function declaration.
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.find(secret) != std::string::npos) {
            // The message names the file and leaves out the secret, so the violation list does not
            // spread it further. The loop goes on, and each file that holds it gets its own entry.
            RecordViolation(Check::TokenLeaked, "the secret is in " + f.string());
            clean = false;
        }
    }
    return clean;
}

}  // namespace vfsim
