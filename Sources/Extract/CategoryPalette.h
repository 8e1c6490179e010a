// The colour code of the semantic mask: a lattice of 13 x 13 x 13 colours named by palette index,
// and the element categories that own the first fifteen indices. Pure arithmetic, no host calls.
//
// Each channel takes one of 13 levels L(n) = floor(18.75 n + 0.5) + 15 (15 .. 240), so no palette
// colour is white, black or near either. Lattice coordinate k = 169 k2 + 13 k1 + k0 holds the
// levels of R, G, B as base-13 digits; a palette index names k through a permutation that throws
// consecutive indices far apart in the colour cube.
#pragma once

#include <array>
#include <cstdint>

#include "ACAPI_Model.h"

namespace Vantagefield {

struct Rgb8 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

constexpr int32_t kPaletteLevels = 13;
constexpr int32_t kPaletteSize = 2197;  // kPaletteLevels cubed
// Indices below this one are the categories' colours; single elements get the rest.
constexpr int32_t kFirstInstanceIndex = 15;

enum class Category : int32_t {
    Wall = 0,
    Slab,
    Roof,
    Column,
    Beam,
    Window,
    Door,
    CurtainWall,
    Railing,
    Object,
    Stair,
    Mesh,
    Shell,
    Morph,
    Other,
};
constexpr int32_t kCategoryCount = 15;

// The element types that have a category of their own, in the order the mask lists them.
struct ElemTypeCategory {
    API_ElemTypeID type;
    Category category;
};
inline constexpr std::array<ElemTypeCategory, 15> kMaskElemTypes = {{
    {API_WallID, Category::Wall},
    {API_SlabID, Category::Slab},
    {API_RoofID, Category::Roof},
    {API_ColumnID, Category::Column},
    {API_BeamID, Category::Beam},
    {API_WindowID, Category::Window},
    {API_DoorID, Category::Door},
    {API_CurtainWallID, Category::CurtainWall},
    {API_RailingID, Category::Railing},
    {API_ObjectID, Category::Object},
    {API_LampID, Category::Object},
    {API_StairID, Category::Stair},
    {API_MeshID, Category::Mesh},
    {API_ShellID, Category::Shell},
    {API_MorphID, Category::Morph},
}};

// The channel value of lattice level n (0..12).
constexpr uint8_t LatticeLevelValue(int32_t n) {
    return static_cast<uint8_t>((75 * n + 2) / 4 + 15);  // floor(18.75 n + 0.5) + 15
}

// Index -> lattice coordinate and back; 1327 x 1548 = 1 modulo kPaletteSize.
constexpr int32_t LatticeCoordOfIndex(int32_t index) {
    return static_cast<int32_t>((int64_t{index} * 1327) % kPaletteSize);
}
constexpr int32_t IndexOfLatticeCoord(int32_t k) {
    return static_cast<int32_t>((int64_t{k} * 1548) % kPaletteSize);
}

// The lattice level nearest to a channel value, rounding halves up (0..12).
int32_t LatticeLevelOfChannel(uint8_t value);

// The colour of a palette index; a negative index counts as 0, any other is taken modulo 2197.
Rgb8 ColorForIndex(int32_t index);

Rgb8 ColorForCategory(Category category);

// The palette index of the lattice colour nearest to `color`, channel by channel; when
// `distanceSq` is given it receives the squared distance to that colour.
int32_t LatticeIndexForColor(Rgb8 color, int64_t* distanceSq = nullptr);

// The category of a host element type; every type outside kMaskElemTypes is Other.
Category CategoryOfElemType(API_ElemTypeID type);

}  // namespace Vantagefield
