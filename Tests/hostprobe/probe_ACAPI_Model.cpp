// Uses every declaration of ACAPI_Model.h as the host's published reference spells it: names,
// field types, parameter lists and the values the reference gives. A declaration that drifts from
// the reference stops this file from compiling. Nothing here runs.
#include <type_traits>

#include "ACAPI_Model.h"
#include "IO.h"
#include "ModelerAPI.h"

namespace {

template <class A, class B>
constexpr bool kSame = std::is_same_v<A, B>;

// ---- Element types and lists ----

static_assert(API_ZombieElemID == 0 && API_WallID == 1 && API_ColumnID == 2 && API_BeamID == 3 &&
              API_WindowID == 4 && API_DoorID == 5 && API_ObjectID == 6 && API_LampID == 7 &&
              API_SlabID == 8 && API_RoofID == 9 && API_MeshID == 10 && API_ZoneID == 17 &&
              API_CamSetID == 27 && API_SectElemID == 29 && API_CurtainWallID == 37 &&
              API_CurtainWallFrameID == 39 && API_CurtainWallPanelID == 40 && API_ShellID == 43 &&
              API_SkylightID == 44 && API_MorphID == 45 && API_StairID == 47 && API_RiserID == 48 &&
              API_TreadID == 49);
static_assert(kSame<decltype(API_ElemType::typeID), API_ElemTypeID> &&
              kSame<decltype(API_ElemType::variationID), API_ElemVariationID> &&
              kSame<decltype(API_ElemType::classID), API_Guid>);
static_assert(std::is_constructible_v<API_ElemType, API_ElemTypeID> &&
              std::is_constructible_v<API_ElemType, API_ElemTypeID, API_ElemVariationID> &&
              std::is_constructible_v<API_ElemType, const API_Guid&>);
static_assert(kSame<API_ElemFilterFlags, GSFlags>);
static_assert(kSame<decltype(&ACAPI_Element_GetElemList),
                    GSErrCode (*)(const API_ElemType&, GS::Array<API_Guid>*, API_ElemFilterFlags,
                                  const API_Guid&)>);

// ---- Attributes ----

static_assert(API_ZombieAttrID == 0 && API_FirstAttributeID == 1 && API_PenID == 1 &&
              API_LayerID == 2 && API_LinetypeID == 3 && API_FilltypeID == 4 &&
              API_CompWallID == 5 && API_MaterialID == 6 && API_LayerCombID == 7 &&
              API_ZoneCatID == 8 && API_FontID == 9 && API_ProfileID == 10 &&
              API_PenTableID == 11 && API_DimStandID == 12 && API_ModelViewOptionsID == 13 &&
              API_MEPSystemID == 14 && API_OperationProfileID == 15 &&
              API_BuildingMaterialID == 16 && API_LastAttributeID == API_BuildingMaterialID);
static_assert(kSame<decltype(ACAPI_CreateAttributeIndex(1)), API_AttributeIndex>);
static_assert(kSame<decltype(API_Attr_Head::typeID), API_AttrTypeID> &&
              kSame<decltype(API_Attr_Head::index), API_AttributeIndex> &&
              kSame<decltype(API_Attr_Head::flags), short> &&
              kSame<decltype(API_Attr_Head::name), char[API_AttrNameLen]> &&
              kSame<decltype(API_Attr_Head::guid), API_Guid> &&
              kSame<decltype(API_Attr_Head::modiTime), UInt64> &&
              kSame<decltype(API_Attr_Head::uniStringNamePtr), GS::UniString*>);
static_assert(kSame<decltype(API_RGBColor::f_red), double> &&
              kSame<decltype(API_RGBColor::f_green), double> &&
              kSame<decltype(API_RGBColor::f_blue), double>);
static_assert(APIMater_GeneralID == 0 && APIMater_SimpleID == 1 && APIMater_MatteID == 2 &&
              APIMater_MetalID == 3 && APIMater_PlasticID == 4 && APIMater_GlassID == 5 &&
              APIMater_GlowingID == 6 && APIMater_ConstID == 7);
static_assert(kSame<decltype(API_Texture::status), short> &&
              kSame<decltype(API_Texture::missingPict), bool> &&
              kSame<decltype(API_Texture::xSize), double> &&
              kSame<decltype(API_Texture::ySize), double> &&
              kSame<decltype(API_Texture::rotAng), double> &&
              kSame<decltype(API_Texture::irtxt), Int32> &&
              kSame<decltype(API_Texture::texName), GS::uchar_t[API_UniLongNameLen]> &&
              kSame<decltype(API_Texture::fileLoc), IO::Location*> &&
              kSame<decltype(API_Texture::withoutExtension), bool>);
static_assert(kSame<decltype(API_MaterialType::head), API_Attr_Head> &&
              kSame<decltype(API_MaterialType::mtype), API_MaterTypeID> &&
              kSame<decltype(API_MaterialType::ambientPc), short> &&
              kSame<decltype(API_MaterialType::diffusePc), short> &&
              kSame<decltype(API_MaterialType::specularPc), short> &&
              kSame<decltype(API_MaterialType::transpPc), short> &&
              kSame<decltype(API_MaterialType::shine), short> &&
              kSame<decltype(API_MaterialType::transpAtt), short> &&
              kSame<decltype(API_MaterialType::emissionAtt), short> &&
              kSame<decltype(API_MaterialType::surfaceRGB), API_RGBColor> &&
              kSame<decltype(API_MaterialType::specularRGB), API_RGBColor> &&
              kSame<decltype(API_MaterialType::emissionRGB), API_RGBColor> &&
              kSame<decltype(API_MaterialType::ifill), API_AttributeIndex> &&
              kSame<decltype(API_MaterialType::fillCol), short> &&
              kSame<decltype(API_MaterialType::texture), API_Texture>);
static_assert(kSame<decltype(API_LayerType::head), API_Attr_Head>);
static_assert(std::is_union_v<API_Attribute> &&
              kSame<decltype(API_Attribute::header), API_Attr_Head> &&
              kSame<decltype(API_Attribute::layer), API_LayerType> &&
              kSame<decltype(API_Attribute::material), API_MaterialType>);
static_assert(kSame<decltype(&ACAPI_Attribute_Search), GSErrCode (*)(API_Attr_Head*)>);
static_assert(kSame<decltype(&ACAPI_Attribute_Get), GSErrCode (*)(API_Attribute*)>);

// ---- Sights and model generation ----

static_assert(kSame<decltype(&ACAPI_Sight_CreateSight), GSErrCode (*)(void**)>);
static_assert(kSame<decltype(&ACAPI_Sight_SelectSight), GSErrCode (*)(void*, void**)>);
static_assert(kSame<decltype(&ACAPI_Sight_DeleteSight), GSErrCode (*)(void*)>);
static_assert(
    kSame<decltype(&ACAPI_Sight_GetSelectedSightModel), GSErrCode (*)(ModelerAPI::Model&)>);
static_assert(kSame<decltype(&ACAPI_ModelAccess_GenerateModelWithSeparateComponents),
                    GSErrCode (*)(const GS::Array<API_Guid>&)>);

// The calls the way the reference's pages write them, defaults included.
[[maybe_unused]] void Calls() {
    GS::Array<API_Guid> walls;
    ACAPI_Element_GetElemList(API_WallID, &walls);
    GS::Array<API_Guid> shown;
    ACAPI_Element_GetElemList(API_ElemType(API_ZombieElemID, APIVarId_Generic), &shown,
                              APIFilt_In3D | APIFilt_OnVisLayer | APIFilt_IsEditable);
    for (UInt32 i = 0; i < shown.GetSize(); ++i) walls.Push(shown[i]);
    for (const API_Guid& guid : walls) static_cast<void>(guid);

    API_Attribute attrib;
    attrib.header.typeID = API_MaterialID;
    attrib.header.guid = API_Guid{};
    GS::UniString name("Brick");
    attrib.header.uniStringNamePtr = &name;
    ACAPI_Attribute_Search(&attrib.header);
    attrib.header.index = ACAPI_CreateAttributeIndex(attrib.header.index.ToInt32_Deprecated());
    if (ACAPI_Attribute_Get(&attrib) == NoError) delete attrib.material.texture.fileLoc;
    static_cast<void>(attrib.layer.head.flags & APILay_Locked & APILay_Hidden);

    void* sight = nullptr;
    void* previous = nullptr;
    ACAPI_Sight_CreateSight(&sight);
    ACAPI_Sight_SelectSight(sight, &previous);
    ACAPI_ModelAccess_GenerateModelWithSeparateComponents(walls);
    ModelerAPI::Model model;
    ACAPI_Sight_GetSelectedSightModel(model);
    ACAPI_Sight_SelectSight(previous, nullptr);
    ACAPI_Sight_DeleteSight(sight);
}

}  // namespace
