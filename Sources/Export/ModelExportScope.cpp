// Which model elements belong to the exported building: the element classes and the envelope test.
#include <algorithm>
#include <string>

#include "Export/ModelExportInternal.h"

namespace Vantagefield {

namespace {

// Bit n set: type code n defines the building (walls, roofs, curtain walls, shells, skylights,
// doors, windows, columns, beams, stairs, railings and their parts).
constexpr uint64_t kAnchorMask = 0x18807FFEA6FFAull;
constexpr int32_t kLastAnchorCode = 48;

// Names by type code - 1, for codes 1..48; nullptr where the code has none.
// clang-format off
constexpr const char* kTypeNames[48] = {
    "Wall", "Slab", "Roof", "CurtainWall", "CW frame", "CW panel", nullptr, nullptr,                // 1-8
    nullptr, "Shell", "Skylight", "Morph", "Door", "Window", "Object", "Light",                      // 9-16
    "Column", "Mesh (site/terrain)", "Beam", "Zone", "Stair", "Stair riser", "Stair tread",         // 17-23
    "Stair structure", "Railing", "Railing toprail", "Railing handrail", "Railing rail",            // 24-28
    "Railing post", "Railing inner post", "Railing baluster", "Railing panel", nullptr, nullptr,    // 29-34
    nullptr, "Railing toprail end", "Railing handrail end", nullptr, nullptr, nullptr, nullptr,     // 35-41
    "Railing rail end", nullptr, nullptr, nullptr, nullptr, "Column segment", "Beam segment",      // 42-48
};
// clang-format on

}  // namespace

bool IsAnchorType(int32_t code) {
    return code >= 0 && code <= kLastAnchorCode && ((kAnchorMask >> code) & 1u) != 0;
}

bool IsOpeningType(int32_t code) {
    return code == 44 || code == 45 || code == 46;
}

bool FootprintInsideEnvelope(const Footprint& f, const Footprint& e) {
    const double area = (f.maxX - f.minX) * (f.maxY - f.minY);
    if (area <= 0.0) {
        const double cx = (f.minX + f.maxX) / 2.0;
        const double cy = (f.minY + f.maxY) / 2.0;
        return e.minX <= cx && cx <= e.maxX && e.minY <= cy && cy <= e.maxY;
    }
    const double ox = std::max(0.0, std::min(e.maxX, f.maxX) - std::max(e.minX, f.minX));
    const double oy = std::max(0.0, std::min(e.maxY, f.maxY) - std::max(e.minY, f.minY));
    return ox * oy / area >= 0.5;
}

std::string ElementTypeName(int32_t code) {
    if (code >= 1 && code <= 48 && kTypeNames[code - 1] != nullptr) return kTypeNames[code - 1];
    return "type " + std::to_string(code);
}

}  // namespace Vantagefield
