// The BMP decoder over any bytes: it never reads outside them, a decoded raster has exactly the
// size it reports and is never larger than the input, and a refusal leaves the outputs cleared.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Extract/MaskImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    int32_t width = -1;
    int32_t height = -1;
    std::vector<std::uint8_t> rgb = {1, 2, 3};
    if (Vantagefield::DecodeBmpToRgb(bytes, width, height, rgb)) {
        if (width < 1 || height < 1 || width > 100000 || height > 100000) std::abort();
        if (rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
            std::abort();
        if (rgb.size() > size) std::abort();
    } else if (width != 0 || height != 0 || !rgb.empty()) {
        std::abort();
    }
    return 0;
}
