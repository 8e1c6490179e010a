/*
 * Wraps the host calls around a temporary capture file and the 3D window's settings. A capture
 * first resolves a name, which yields a location for the save and a path for the later removal,
 * then saves the current window there. Host failures come back as the host's own code, while
 * removal reports nothing.
 */
#include "Extract/CaptureHost.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "ACAPI_Environment.h"
#include "Logger/Logger.h"

namespace Vantagefield {

namespace {

std::filesystem::path FsPath(const GS::UniString& path) {
    return std::filesystem::path(path.ToUtf8());
}

}  // namespace

bool IsCurrent3DWindow() {
    API_WindowInfo window;
    // A failed query counts as not being in the 3D window; typeID is read only after the call has
    // succeeded.
    return ACAPI_Window_GetCurrentWindow(&window) == NoError && window.typeID == APIWind_3DModelID;
}

void DeleteTempFileQuiet(const GS::UniString& path) {
    if (path.IsEmpty()) return;
    // With an error_code, remove reports a missing or locked file through ec instead of throwing.
    std::error_code ec;
    std::filesystem::remove(FsPath(path), ec);
}

namespace ve_detail {

GSErrCode ResolveTempImageLocation(const GS::UniString& folder, const char* extension,
                                   IO::Location& location, GS::UniString& path) {
    // Never reset while the add-on is loaded, so names never repeat within a session.
    static UInt32 sCounter = 0;
    // The number is taken before anything can fail, so a failed call leaves a gap rather than a
    // name used twice. The counter has no lock and relies on main-thread use. The first call with
    // "png" gives VFD_scene_1.png.
    ++sCounter;
    const std::string name = "VFD_scene_" + std::to_string(sCounter) + "." + extension;
    IO::Location dir;
    if (!folder.IsEmpty()) {
        dir = IO::Location(folder);
    } else {
        API_SpecFolderID id = API_TemporaryFolderID;
        const GSErrCode err = ACAPI_ProjectSettings_GetSpecFolder(&id, &dir);
        if (err != NoError) {
            Logger::Get().Log(LogLevel::ERROR, "ViewExtractor: cannot resolve temp folder");
            return err;
        }
    }
    GSErrCode err = dir.AppendToLocal(GS::UniString(name));
    if (err == NoError) err = dir.ToPath(&path);
    if (err != NoError) return err;
    // Assigned last, so on any failure the caller's location is unchanged.
    location = dir;
    return NoError;
}

GSErrCode ResolveTempPngLocation(const GS::UniString& folder, IO::Location& location,
                                 GS::UniString& path) {
    return ResolveTempImageLocation(folder, "png", location, path);
}

GSErrCode SaveCurrent3DWindow(const IO::Location& location, API_FTypeID fileType,
                              API_ColorDepthID colorDepth, bool keepSelectionHighlight) {
    // The parameters own their copy of the location for the call.
    auto file = std::make_unique<IO::Location>(location);
    API_FileSavePars fsp;
    fsp.fileTypeID = fileType;
    // fsp holds a bare pointer, so file has to stay alive until the save has returned.
    fsp.file = file.get();
    API_SavePars_Picture picture;
    picture.colorDepth = colorDepth;
    picture.dithered = false;
    picture.view2D = false;
    picture.crop = false;
    picture.keepSelectionHighlight = keepSelectionHighlight;
    const GSErrCode err = ACAPI_ProjectOperation_Save(&fsp, &picture);
    file.reset();
    if (err != NoError) {
        Logger::Get().Log(LogLevel::ERROR, "ViewExtractor: ProjectOperation_Save (picture) failed");
    }
    return err;
}

GSErrCode ApplyWindowInfo(const API_3DWindowInfo& windowInfo) {
    // The change flags are set on a copy; the caller's captured settings stay as they were read.
    API_3DWindowInfo info = windowInfo;
    info.setWindowSize = true;
    info.setZoom = true;
    const GSErrCode err = ACAPI_View_Change3DWindowSets(&info);
    if (err != NoError) {
        Logger::Get().Log(LogLevel::WARN,
                          "ViewExtractor: Change3DWindowSets (ApplyWindowInfo) failed");
    }
    // Always, so that the window redraws with whatever settings are now in force.
    const GSErrCode rebuilt = ACAPI_Database_RebuildCurrentDatabase();
    // A failed change outranks the rebuild's result, so NoError means that both calls succeeded.
    return err != NoError ? err : rebuilt;
}

}  // namespace ve_detail

}  // namespace Vantagefield
