// The renderer's files: the BMP capture of the window, the mask PNG, and the description of a
// capture that would not decode.
#include <filesystem>
#include <string>

#include "Extract/RatioMask.h"
#include "Files/WholeFile.h"
#include "Logger/Logger.h"

namespace Vantagefield {

namespace {

// Little-endian 32-bit field at offset, 0 when it does not lie wholly inside the data.
uint32_t FieldAt(const std::vector<uint8_t>& bytes, size_t offset) {
    if (bytes.size() < offset + 4) return 0;
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
           uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

// A byte of the magic as a character; anything unprintable would break the log line.
char MagicChar(uint8_t byte) {
    return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
}

}  // namespace

bool RmCaptureWindowBmp(const GS::UniString& folder, std::vector<uint8_t>& out) {
    out.clear();
    IO::Location location;
    GS::UniString path;
    if (ve_detail::ResolveTempImageLocation(folder, "bmp", location, path) != NoError) return false;
    bool ok = false;
    const GSErrCode err =
        ve_detail::SaveCurrent3DWindow(location, APIFType_BMPFile, APIColorDepth_MiC, false);
    if (err != NoError) {
        Logger::Get().Log(LogLevel::ERROR,
                          "RatioMask: BMP window save failed (err=" + std::to_string(err) + ")");
    } else {
        ok = ReadWholeFile(path, out);
    }
    DeleteTempFileQuiet(path);
    if (!ok) out.clear();
    return ok;
}

std::string RmDescribeBmpHeader(const std::vector<uint8_t>& bmp) {
    std::string magic = "??";
    if (bmp.size() >= 2) magic = {MagicChar(bmp[0]), MagicChar(bmp[1])};
    return "size=" + std::to_string(bmp.size()) + " magic=" + magic +
           " dataOff=" + std::to_string(FieldAt(bmp, 10)) +
           " hdrSize=" + std::to_string(FieldAt(bmp, 14)) +
           " w=" + std::to_string(FieldAt(bmp, 18)) + " h=" + std::to_string(FieldAt(bmp, 22)) +
           " bppPlanes=" + std::to_string(FieldAt(bmp, 26)) +
           " compr=" + std::to_string(FieldAt(bmp, 30));
}

}  // namespace Vantagefield
