#include "SimHost.h"

namespace vfsim {

const std::vector<CheckInfo>& CheckCatalogue() {
    static const std::vector<CheckInfo> kChecks = {
        {Check::MainThread, "main-thread", "a host operation was entered from a thread other than the main thread"},
        {Check::RestoreSight, "restore-sight", "the selected 3D sight differs from before the command"},
        {Check::Restore3DWindow, "restore-3d-window", "the 3D window settings differ from before the command"},
        {Check::Restore3DStyle, "restore-3d-style", "the 3D style differs from before the command"},
        {Check::RestoreHighlight, "restore-highlight", "an element highlight is still set after the command"},
        {Check::TempFilesLeaked, "temp-files-leaked", "files the add-on created in the temporary folder are still there"},
        {Check::InFlightLeftSet, "inflight-left-set", "a command's in-flight flag is still set after it finished"},
        {Check::TokenLeaked, "token-leaked", "the sign-in token was found in a file under HOME or in the log"},
        {Check::BadHandle, "bad-handle", "an invalid handle or index was passed to the host"},
        {Check::EventLoopReentry, "event-loop-reentry", "the event loop was run from inside a delivered event"},
    };
    return kChecks;
}

const char* CheckId(Check c) {
    for (const auto& info : CheckCatalogue())
        if (info.check == c) return info.id;
    return "unknown";
}

}  // namespace vfsim
