#include "Extract/TiledCapture.h"

#include <chrono>
#include <string>

#include "Extract/CaptureHost.h"
#include "Extract/JpegRecodeMac.h"
#include "Files/WholeFile.h"
#include "Logger/Logger.h"
#include "Seams/Seams.h"

namespace Vantagefield {

namespace {

void Log(LogLevel level, const std::string& text) {
    Logger::Get().Log(level, "TiledCapture: " + text);
}

std::string Num(Int64 v) {
    return std::to_string(v);
}

std::string TileName(Int32 column, Int32 row) {
    return "tile (" + Num(column) + "," + Num(row) + "): ";
}

using Tiles = std::vector<std::vector<uint8_t>>;

// Releases the tiles and puts the incoming window settings back when the capture ends, however
// it ends. A restore the host refuses is tried once more; refused again, it is logged and named
// in `notRestored` for the user.
class WindowRestore {
public:
    WindowRestore(const API_3DWindowInfo& incoming, Int32 n, Tiles& tiles,
                  std::vector<std::string>& notRestored)
        : incoming_(incoming), n_(n), tiles_(tiles), notRestored_(notRestored) {}
    WindowRestore(const WindowRestore&) = delete;
    WindowRestore& operator=(const WindowRestore&) = delete;
    ~WindowRestore() {
        Tiles().swap(tiles_);
        try {
            const GSErrCode err =
                ve_detail::RetriedOnce([this] { return ve_detail::ApplyWindowInfo(incoming_); });
            if (err == NoError) return;
            Log(LogLevel::ERROR, "could not restore the 3D window settings (err=" + Num(err) + ")");
            notRestored_.push_back("it still shows the last tile of the capture, magnified " +
                                   Num(n_) + " times");
        } catch (...) {
            // Only a log line or the note can throw; the settings calls themselves have been made.
        }
    }

private:
    const API_3DWindowInfo incoming_;
    const Int32 n_;
    Tiles& tiles_;
    std::vector<std::string>& notRestored_;
};

// Tile (column, row) of the view magnified n times: the window shows the part that starts
// column window widths to the right and row window heights down.
API_3DWindowInfo TileSettings(const API_3DWindowInfo& incoming, Int32 n, Int32 column, Int32 row) {
    API_3DWindowInfo t = incoming;
    t.zoomScaleX = incoming.zoomScaleX * n;
    t.zoomScaleY = incoming.zoomScaleY * n;
    t.zoomDispX = incoming.zoomDispX * n - static_cast<double>(incoming.hSize) * column;
    t.zoomDispY = incoming.zoomDispY * n + static_cast<double>(incoming.vSize) * row;
    t.setWindowSize = true;
    t.setZoom = true;
    return t;
}

// Shows, saves, reads back and deletes one tile; only one tile file exists at a time.
GSErrCode CaptureTile(const API_3DWindowInfo& incoming, Int32 n, Int32 column, Int32 row,
                      const GS::UniString& folder, Tiles& tiles) {
    GSErrCode err = ve_detail::ApplyWindowInfo(TileSettings(incoming, n, column, row));
    if (err != NoError) {
        Log(LogLevel::ERROR, TileName(column, row) + "ApplyWindowInfo failed, err=" + Num(err));
        return err;
    }
    IO::Location location;
    GS::UniString path;
    err = ve_detail::ResolveTempImageLocation(folder, "png", location, path);
    if (err == NoError)
        err = ve_detail::SaveCurrent3DWindow(location, APIFType_PNGFile, APIColorDepth_MiC, false);
    if (err != NoError) {
        DeleteTempFileQuiet(path);  // whatever a failed save may have left
        Log(LogLevel::ERROR, TileName(column, row) + "save failed, err=" + Num(err));
        return err;
    }
    std::vector<uint8_t> bytes;
    const bool read = ReadWholeFile(path, bytes);
    DeleteTempFileQuiet(path);
    if (!read) {
        Log(LogLevel::ERROR, TileName(column, row) + "could not read the saved PNG back");
        return APIERR_GENERAL;
    }
    tiles.push_back(std::move(bytes));
    if (const auto seams = Seams::Current(); seams && seams->tileCaptured)
        seams->tileCaptured(column, row);
    return NoError;
}

// What a tile saved from the window may measure: the window's size at one of the host's display
// scales (a saved picture has 1 or 2 pixels per window unit).
std::vector<TilePixels> TileSizesAskedFor(const API_3DWindowInfo& window) {
    std::vector<TilePixels> sizes;
    for (Int32 scale : {1, 2}) sizes.push_back({window.hSize * scale, window.vSize * scale});
    return sizes;
}

}  // namespace

GSErrCode CaptureTiledJpeg(const API_3DWindowInfo& windowInfo, Int32 tileFactor,
                           const GS::UniString& tempFolder, std::vector<uint8_t>& jpeg,
                           Int32& width, Int32& height, std::vector<std::string>& notRestored) {
    jpeg.clear();
    width = 0;
    height = 0;
    const Int32 n = tileFactor;
    if (n < 2 || windowInfo.hSize < 1 || windowInfo.vSize < 1) return APIERR_GENERAL;
    // Not positive, NaN included: no magnification can be made of it.
    if (!(windowInfo.zoomScaleX > 0.0) || !(windowInfo.zoomScaleY > 0.0)) {
        Log(LogLevel::WARN, "no usable zoom block; shipping the native capture");
        return APIERR_GENERAL;
    }
    const API_3DWindowInfo incoming = windowInfo;
    const auto start = std::chrono::steady_clock::now();
    Tiles tiles;
    tiles.reserve(static_cast<size_t>(n) * static_cast<size_t>(n));
    const WindowRestore restore(incoming, n, tiles, notRestored);
    for (Int32 row = 0; row < n; ++row) {
        for (Int32 column = 0; column < n; ++column) {
            const GSErrCode err = CaptureTile(incoming, n, column, row, tempFolder, tiles);
            if (err != NoError) return err;
        }
    }
    if (!StitchImageGrid(tiles, n, n, TileSizesAskedFor(incoming), jpeg, width, height)) {
        Log(LogLevel::ERROR,
            "stitch failed (" + Num(n) + "x" + Num(n) + " tiles); shipping the native capture");
        jpeg.clear();
        return APIERR_GENERAL;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    Log(LogLevel::INFO, "stitched " + Num(n) + "x" + Num(n) + " tiles -> " + Num(width) + "x" +
                            Num(height) + " (" + Num(static_cast<Int64>(jpeg.size())) +
                            " bytes) in " + Num(ms) + " ms");
    return NoError;
}

}  // namespace Vantagefield
