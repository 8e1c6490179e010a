// Tiled high-resolution capture: the 3D window's view magnified N times through its zoom block
// and saved as N x N window-sized PNG tiles, stitched into one JPEG. The window is never resized
// and its settings are restored on every path. Main thread only. Logs with "TiledCapture: ".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ACAPI_View.h"
#include "GSRoot.h"

namespace Vantagefield {

// windowInfo: the settings as ACAPI_View_Get3DWindowSets answered; tileFactor N from 2 to 4;
// tempFolder: where the tile files go (empty: the host's temporary folder). On success (0) the
// outputs hold the stitched JPEG and its pixel size; otherwise they are empty and 0. Refuses with
// APIERR_GENERAL, leaving the window untouched, for N < 2, a window size below 1 or a zoom block
// whose scale pair is not positive. When the host refuses to take the window's settings back
// (twice), whatever the result, `notRestored` gets what is left changed, as the user's message
// names it.
GSErrCode CaptureTiledJpeg(const API_3DWindowInfo& windowInfo, Int32 tileFactor,
                           const GS::UniString& tempFolder, std::vector<uint8_t>& jpeg,
                           Int32& width, Int32& height, std::vector<std::string>& notRestored);

}  // namespace Vantagefield
