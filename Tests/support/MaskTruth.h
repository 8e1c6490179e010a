// The simulated host's truth of its 3D window as a maskcheck::Truth: which element it drew at each
// pixel, and the colour a perfect mask shows there, from the host's own lists of the elements
// shown in 3D, in the order the mask lists their types. For the host tests and the benchmarks,
// which run the add-on inside the simulated host.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ACAPI_Model.h"
#include "Core/SimHost.h"
#include "GSRoot.h"
#include "MaskAgreement.h"

namespace maskcheck {

// The element types the mask colours, in the order it lists them, with their category.
struct TypeCategory {
    API_ElemTypeID type;
    int32_t category;
};
inline constexpr std::array<TypeCategory, 15> kListedTypes = {{
    {API_WallID, 0},
    {API_SlabID, 1},
    {API_RoofID, 2},
    {API_ColumnID, 3},
    {API_BeamID, 4},
    {API_WindowID, 5},
    {API_DoorID, 6},
    {API_CurtainWallID, 7},
    {API_RailingID, 8},
    {API_ObjectID, 9},
    {API_LampID, 9},
    {API_StairID, 10},
    {API_MeshID, 11},
    {API_ShellID, 12},
    {API_MorphID, 13},
}};

// The elements the host lists as shown in 3D, type by type.
inline std::vector<Listed> HostListed() {
    std::vector<Listed> listed;
    for (const TypeCategory& type : kListedTypes) {
        GS::Array<API_Guid> ids;
        if (ACAPI_Element_GetElemList(API_ElemType{type.type}, &ids, APIFilt_In3D) != NoError)
            continue;
        for (const API_Guid& g : ids) listed.push_back({GS::GuidToString(g), type.category});
    }
    return listed;
}

inline Truth TruthOf(const vfsim::TruthRender& t, bool perElement) {
    const auto text = [](const API_Guid& g) {
        return g == API_Guid{} ? std::string() : GS::GuidToString(g);
    };
    std::vector<Entry> entries;
    for (const auto& e : t.entries) entries.push_back({text(e.guid), text(e.owner)});
    return MakeTruth(t.width, t.height, {t.pixels.begin(), t.pixels.end()},
                     {t.tied.begin(), t.tied.end()}, entries, HostListed(), perElement);
}

// The categories that have elements in the 3D window.
inline int32_t HostCategoryCount() {
    std::array<bool, kCategoryCount> seen{};
    for (const Listed& l : HostListed()) seen[static_cast<size_t>(l.category)] = true;
    int32_t n = 0;
    for (bool s : seen) n += s;
    return n;
}

}  // namespace maskcheck
