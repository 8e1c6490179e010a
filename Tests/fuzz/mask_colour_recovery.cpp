// Mask colour recovery on arbitrary rasters: the ratio of two captures, then the snap onto a used
// colour set. Header bytes: width and height (1..64 each; a set top bit of the width's byte makes
// the reference one byte short), the minimum reference, the white threshold, the squared-distance
// limit (signed), and a step that picks the used palette indices; the rest fills both captures.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Extract/CategoryPalette.h"
#include "Extract/MaskImageCodec.h"

using namespace Vantagefield;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const int32_t w = (data[0] & 0x3F) + 1, h = (data[1] & 0x3F) + 1;
    const bool shortReference = (data[0] & 0x80) != 0;
    const uint8_t minRef = data[2], threshold = data[3];
    const int64_t maxDistanceSq = static_cast<int8_t>(data[4]) * 16;
    const int32_t step = data[5] + 1;
    std::vector<bool> used(kPaletteSize, false);
    for (int32_t i = data[5] % 7; i < kPaletteSize; i += step) used[static_cast<size_t>(i)] = true;

    const size_t bytes = static_cast<size_t>(w) * h * 3;
    const std::uint8_t* body = data + 6;
    const size_t bodySize = size - 6;
    std::vector<uint8_t> colour(bytes), reference(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        colour[i] = bodySize ? body[i % bodySize] : 0;
        reference[i] = bodySize ? body[(i * 7 + bytes) % bodySize] : 0;
    }
    if (shortReference) reference.pop_back();

    std::vector<uint8_t> out = {42};
    const bool ok = RatioRecoverColors(colour, reference, w, h, out, minRef);
    if (ok == shortReference) std::abort();
    if (!ok) {
        if (out != std::vector<uint8_t>{42}) std::abort();  // a refusal writes nothing
        out = colour;
    }
    if (out.size() != bytes) std::abort();
    SnapRgbToLatticeSet(out, w, h, used, threshold, maxDistanceSq);
    for (size_t p = 0; p < bytes; p += 3) {
        const Rgb8 c{out[p], out[p + 1], out[p + 2]};
        if (c == Rgb8{255, 255, 255}) continue;
        int64_t d = -1;
        const int32_t index = LatticeIndexForColor(c, &d);
        if (d != 0 || !used[static_cast<size_t>(index)]) std::abort();
    }
    return 0;
}
