// The host helpers that the view capture, the tiled capture and the mask renderer share: the 3D
// window check, temporary capture files, saving the 3D window as a picture, applying 3D window
// settings, and removing those files (Files/WholeFile.h reads and writes them). Main thread only,
// apart from DeleteTempFileQuiet.
#pragma once

#include <cstdint>
#include <vector>

#include "ACAPI_View.h"
#include "GSRoot.h"
#include "IO.h"

namespace Vantagefield {

// True when the current window is the 3D model window.
bool IsCurrent3DWindow();

// Removes the file at path if the path is not empty. Every error, a missing file included, is
// ignored and nothing is logged.
void DeleteTempFileQuiet(const GS::UniString& path);

namespace ve_detail {

// The next temporary capture file "VFD_scene_<n>.<extension>" (extension without the dot) in
// folder, or in the host's temporary folder when folder is empty. One running number, starting at
// 1, is shared by every capture of the add-on (views, tiles, mask files) for as long as it is
// loaded. Nothing is created on disk. The special-folder call's code when the temporary folder
// cannot be resolved (logged).
GSErrCode ResolveTempImageLocation(const GS::UniString& folder, const char* extension,
                                   IO::Location& location, GS::UniString& path);

// ResolveTempImageLocation with the extension "png".
GSErrCode ResolveTempPngLocation(const GS::UniString& folder, IO::Location& location,
                                 GS::UniString& path);

// Saves the current window as a picture of fileType at location (replacing any file there), at
// the window's own size. Callers pass APIColorDepth_MiC and false. Logs the failure.
GSErrCode SaveCurrent3DWindow(const IO::Location& location, API_FTypeID fileType,
                              API_ColorDepthID colorDepth, bool keepSelectionHighlight);

// Applies the sizes and the zoom block of windowInfo (its change flags are set here), then
// rebuilds the 3D view so that the window shows them. The change call's code if it failed
// (logged), else the rebuild's.
GSErrCode ApplyWindowInfo(const API_3DWindowInfo& windowInfo);

// For a call that puts the host's state back: the host may refuse it once for a passing reason,
// so a refused attempt is made once more. The last attempt's code.
template <typename Attempt>
GSErrCode RetriedOnce(Attempt attempt) {
    const GSErrCode first = attempt();
    return first == NoError ? NoError : attempt();
}

}  // namespace ve_detail

}  // namespace Vantagefield
