#include <algorithm>
#include <fstream>
#include <iterator>

#include "HostState.h"
#include "Project/Project.h"

namespace vfsim {

const std::vector<CheckInfo>& CheckCatalogue() {
    static const std::vector<CheckInfo> kChecks = {
        {Check::MainThread, "main-thread",
         "a host operation was entered from a thread other than the main thread"},
        {Check::RestoreSight, "restore-sight",
         "the selected 3D sight differs from before the command, or a created sight was left"},
        {Check::Restore3DWindow, "restore-3d-window",
         "the 3D window settings differ from before the command"},
        {Check::Restore3DStyle, "restore-3d-style", "the 3D style differs from before the command"},
        {Check::RestoreHighlight, "restore-highlight",
         "an element highlight is still set after the command"},
        {Check::TempFilesLeaked, "temp-files-leaked",
         "files the add-on created in the temporary folder are still there"},
        {Check::InFlightLeftSet, "inflight-left-set",
         "a command's in-flight flag is still set after it finished"},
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

}  // namespace

Host::RestorePoint Host::TakeRestorePoint() const {
    RestorePoint p;
    if (auto project = GetProject()) {
        p.hasProject = true;
        p.selectedSight = project->SelectedSight();
        p.createdSights = project->CreatedSightCount();
    }
    p.tempFiles = FilesUnder(TempFolder());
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
