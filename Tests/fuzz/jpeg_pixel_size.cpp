// The JPEG marker scan over any bytes: it never reads outside them, and a size it reports is one
// of the 16-bit values found in the data.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Extract/MaskImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exactly sized copy, so that reading one byte past the input is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    int32_t width = -1;
    int32_t height = -1;
    if (Vantagefield::JpegPixelSize(bytes, width, height)) {
        if (width < 0 || width > 65535 || height < 0 || height > 65535) std::abort();
        if (size < 12 || data[0] != 0xFF || data[1] != 0xD8) std::abort();
    }
    return 0;
}
