// Procedural texture images of the sample projects (RGBA, rows from the top).
#pragma once

#include <vector>

#include "GSRoot.h"

namespace samplegen {

struct Image {
    Int32 width = 0;
    Int32 height = 0;
    std::vector<UChar> rgba;
    bool hasAlpha = false;  // whether the PNG gets an alpha channel
};

Image BrickTexture();        // opaque, no alpha channel
Image RoofTileTexture();     // alpha channel, 255 everywhere
Image StoneReliefTexture();  // alpha a soft height map (a bump map, not a cut-out)
Image LeavesTexture();       // cut-out alpha: leaves opaque, the rest fully transparent
Image GrassTexture();        // no alpha
Image PavingTexture();       // no alpha
Image OakTexture();          // no alpha
Image FacadeTexture();       // no alpha (city buildings)

}  // namespace samplegen
