// The host's project model as the add-on reads it: element types and element lists, attributes
// (layers and materials), 3D sights, and generation of the 3D model of chosen elements.
#pragma once

#include "GSRoot.h"

namespace IO {
class Location;
}
namespace ModelerAPI {
class Model;
}

// ---- Element types --------------------------------------------------------------------------

enum API_ElemTypeID : Int32 {
    API_ZombieElemID = 0,  // no type; in element lists: every type
    API_WallID = 1,
    API_ColumnID = 2,
    API_BeamID = 3,
    API_WindowID = 4,
    API_DoorID = 5,
    API_ObjectID = 6,
    API_LampID = 7,
    API_SlabID = 8,
    API_RoofID = 9,
    API_MeshID = 10,
    API_DimensionID = 11,
    API_RadialDimensionID = 12,
    API_LevelDimensionID = 13,
    API_AngleDimensionID = 14,
    API_TextID = 15,
    API_LabelID = 16,
    API_ZoneID = 17,
    API_HatchID = 18,
    API_LineID = 19,
    API_PolyLineID = 20,
    API_ArcID = 21,
    API_CircleID = 22,
    API_SplineID = 23,
    API_HotspotID = 24,
    API_CutPlaneID = 25,
    API_CameraID = 26,
    API_CamSetID = 27,
    API_SectElemID = 29,
    API_DrawingID = 30,
    API_PictureID = 31,
    API_DetailID = 32,
    API_ElevationID = 33,
    API_InteriorElevationID = 34,
    API_WorksheetID = 35,
    API_HotlinkID = 36,
    API_CurtainWallID = 37,
    API_CurtainWallSegmentID = 38,
    API_CurtainWallFrameID = 39,
    API_CurtainWallPanelID = 40,
    API_CurtainWallJunctionID = 41,
    API_CurtainWallAccessoryID = 42,
    API_ShellID = 43,
    API_SkylightID = 44,
    API_MorphID = 45,
    API_ChangeMarkerID = 46,
    API_StairID = 47,
    API_RiserID = 48,
    API_TreadID = 49,
    API_StairStructureID = 50,
    API_RailingID = 51,
    API_RailingToprailID = 52,
    API_RailingHandrailID = 53,
    API_RailingRailID = 54,
    API_RailingPostID = 55,
    API_RailingInnerPostID = 56,
    API_RailingBalusterID = 57,
    API_RailingPanelID = 58,
    API_RailingSegmentID = 59,
    API_RailingNodeID = 60,
    API_RailingBalusterSetID = 61,
    API_RailingPatternID = 62,
    API_RailingToprailEndID = 63,
    API_RailingHandrailEndID = 64,
    API_RailingRailEndID = 65,
    API_RailingToprailConnectionID = 66,
    API_RailingHandrailConnectionID = 67,
    API_RailingRailConnectionID = 68,
    API_RailingNodeConnectionID = 69,
    API_BeamSegmentID = 70,
    API_ColumnSegmentID = 71,
    API_OpeningID = 72,
    API_LastElemTypeID = API_OpeningID,
};

// Variants of a type. Elements of this host have no variants: only Generic exists.
enum API_ElemVariationID : Int32 {
    APIVarId_Generic = 0,
};

// An element type: the type identifier and its variation (classID names external element classes,
// which this host has none of).
struct API_ElemType {
    API_ElemTypeID typeID = API_ZombieElemID;
    API_ElemVariationID variationID = APIVarId_Generic;
    API_Guid classID;

    API_ElemType() = default;
    API_ElemType(API_ElemTypeID type) : typeID(type) {}  // NOLINT: implicit, as the host's
    API_ElemType(API_ElemTypeID type, API_ElemVariationID variation)
        : typeID(type), variationID(variation) {}
    API_ElemType(const API_Guid& externalClass) : classID(externalClass) {}  // NOLINT

    API_ElemType& operator=(API_ElemTypeID type) { return *this = API_ElemType(type); }
    API_ElemType& operator=(const API_Guid& externalClass) {
        return *this = API_ElemType(externalClass);
    }
    bool operator==(const API_ElemType& other) const {
        return typeID == other.typeID && variationID == other.variationID &&
               classID == other.classID;
    }
    bool operator!=(const API_ElemType& other) const { return !(*this == other); }
    bool operator==(API_ElemTypeID type) const { return *this == API_ElemType(type); }
    bool operator!=(API_ElemTypeID type) const { return !(*this == type); }
    bool operator==(const API_Guid& externalClass) const { return classID == externalClass; }
    bool operator!=(const API_Guid& externalClass) const { return !(*this == externalClass); }
};

// ---- Element lists --------------------------------------------------------------------------

using API_ElemFilterFlags = GSFlags;
constexpr API_ElemFilterFlags APIFilt_None = 0x0000;
constexpr API_ElemFilterFlags APIFilt_IsEditable = 0x0001;  // on a layer that is not locked
constexpr API_ElemFilterFlags APIFilt_OnVisLayer = 0x0002;  // on a visible layer
constexpr API_ElemFilterFlags APIFilt_In3D = 0x0008;        // shown in the 3D window

// Replaces *elemList with the identifiers of the project's elements of `type` that pass every
// filter bit, in project order. The all-types element type (typeID API_ZombieElemID) lists every
// top-level element; parts of other elements (curtain-wall frames and panels, risers, treads,
// railing parts, beam and column segments) are listed by their own type only.
// `renovationFilterGuid` must be null: this host has no renovation filters. Errors:
// APIERR_BADPARS (null list, unknown type or variation, unknown filter bits), APIERR_BADID (a
// renovation filter), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Element_GetElemList(const API_ElemType& type, GS::Array<API_Guid>* elemList,
                                    API_ElemFilterFlags filterBits = APIFilt_None,
                                    const API_Guid& renovationFilterGuid = API_Guid{});

// ---- Attributes -----------------------------------------------------------------------------

enum API_AttrTypeID : Int32 {
    API_ZombieAttrID = 0,
    API_FirstAttributeID = 1,
    API_PenID = API_FirstAttributeID,
    API_LayerID = 2,
    API_LinetypeID = 3,
    API_FilltypeID = 4,
    API_CompWallID = 5,
    API_MaterialID = 6,
    API_LayerCombID = 7,
    API_ZoneCatID = 8,
    API_FontID = 9,
    API_ProfileID = 10,
    API_PenTableID = 11,
    API_DimStandID = 12,
    API_ModelViewOptionsID = 13,
    API_MEPSystemID = 14,
    API_OperationProfileID = 15,
    API_BuildingMaterialID = 16,
    API_LastAttributeID = API_BuildingMaterialID,
};

// The index of an attribute within its type, 1-based. Made from a number with
// ACAPI_CreateAttributeIndex; the default index is 0, no attribute.
class API_AttributeIndex {
public:
    API_AttributeIndex() = default;

    bool IsPositive() const { return index_ > 0; }
    bool IsNegative() const { return index_ < 0; }
    Int32 ToInt32_Deprecated() const { return index_; }
    GS::UniString ToUniString() const { return GS::UniString(std::to_string(index_)); }
    bool operator==(const API_AttributeIndex& other) const { return index_ == other.index_; }
    bool operator!=(const API_AttributeIndex& other) const { return index_ != other.index_; }

    friend API_AttributeIndex ACAPI_CreateAttributeIndex(Int32 index) {
        API_AttributeIndex i;
        i.index_ = index;
        return i;
    }

private:
    Int32 index_ = 0;
};
API_AttributeIndex ACAPI_CreateAttributeIndex(Int32 index);

// Length of API_Attr_Head::name in bytes, with the terminating zero.
constexpr Int32 API_AttrNameLen = 256;

// Layer flags (API_Attr_Head::flags of a layer).
constexpr short APILay_Locked = 0x0001;
constexpr short APILay_Hidden = 0x0002;

// The part every attribute record starts with. To look an attribute up, set typeID and the GUID,
// or the name: uniStringNamePtr (when not null) or else `name`, UTF-8. uniStringNamePtr is the
// caller's string: the host reads it, and fills it when a record is returned.
struct API_Attr_Head {
    API_AttrTypeID typeID = API_ZombieAttrID;
    API_AttributeIndex index;
    short flags = 0;
    char name[API_AttrNameLen] = {};
    API_Guid guid;
    UInt64 modiTime = 0;  // last change, as seconds since 1970 (this host does not change them)
    GS::UniString* uniStringNamePtr = nullptr;
};

struct API_RGBColor {
    double f_red = 0.0;
    double f_green = 0.0;
    double f_blue = 0.0;
};

enum API_MaterTypeID : Int32 {
    APIMater_GeneralID,
    APIMater_SimpleID,
    APIMater_MatteID,
    APIMater_MetalID,
    APIMater_PlasticID,
    APIMater_GlassID,
    APIMater_GlowingID,
    APIMater_ConstID,
};

// The texture of a material attribute. `fileLoc` is set by the host to a new location that the
// caller deletes (null when the material has no texture file).
struct API_Texture {
    short status = 0;
    bool missingPict = false;  // the picture file is missing
    double xSize = 0.0;        // picture size in model space, metres
    double ySize = 0.0;
    double rotAng = 0.0;  // radians
    Int32 irtxt = 0;
    GS::uchar_t texName[API_UniLongNameLen] = {};
    IO::Location* fileLoc = nullptr;
    bool withoutExtension = false;
};

struct API_MaterialType {
    API_Attr_Head head;
    API_MaterTypeID mtype = APIMater_GeneralID;
    short ambientPc = 0;  // 0..100
    short diffusePc = 0;
    short specularPc = 0;
    short transpPc = 0;  // transparency percentage, 0 = opaque
    short shine = 0;     // times 100
    short transpAtt = 0;
    short emissionAtt = 0;
    API_RGBColor surfaceRGB;  // 0..1 per channel
    API_RGBColor specularRGB;
    API_RGBColor emissionRGB;
    API_AttributeIndex ifill;
    short fillCol = 0;
    API_Texture texture;
};

struct API_LayerType {
    API_Attr_Head head;
};

// One attribute record: the header, or the record of its type, which starts with the same header.
union API_Attribute {
    API_Attr_Head header;
    API_LayerType layer;
    API_MaterialType material;
    API_Attribute() : header() {}  // starts as a cleared header
};

// Looks an attribute of header.typeID up and fills the header (index, name, flags, GUID): by
// header.guid when it is not null, else by name (*uniStringNamePtr when given, else `name`),
// exact match. Errors: APIERR_BADPARS (null; no GUID and an empty name), APIERR_BADID (not an
// attribute type), APIERR_BADGUID (no attribute with that GUID), APIERR_BADNAME (none of that
// name), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Attribute_Search(API_Attr_Head* attrHead);

// Fills the record of the attribute of header.typeID and header.index (by GUID, then name, when
// the index is 0): the header and the type's part. A material's texture.fileLoc is the caller's
// to delete. Errors: APIERR_BADPARS (null), APIERR_BADID (not an attribute type),
// APIERR_BADINDEX (no attribute at that index), APIERR_BADGUID / APIERR_BADNAME (as for
// ACAPI_Attribute_Search), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Attribute_Get(API_Attribute* attribute);

// ---- 3D sights and model generation ---------------------------------------------------------

// A 3D sight is a model the host keeps apart from the one the 3D window shows, handled through an
// opaque pointer. The host's own sight (the 3D window's) is selected until an add-on selects
// another.

// Creates an empty sight. Errors: APIERR_BADPARS (null), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Sight_CreateSight(void** newSightPtr);

// Selects `sightPtr`; the previously selected one is returned in *oldSightPtr (may be null when
// not wanted). Errors: APIERR_BADPARS (null sight), APIERR_BADID (not a live sight).
GSErrCode ACAPI_Sight_SelectSight(void* sightPtr, void** oldSightPtr);

// Deletes a sight the add-on created. Errors: APIERR_BADID (not a live sight), APIERR_REFUSEDCMD
// (the host's own sight, or the selected sight).
GSErrCode ACAPI_Sight_DeleteSight(void* sightPtr);

// Fills `model` with the selected sight's model: what was generated into it, or for the host's
// own sight what the 3D window shows (elements shown in 3D on visible layers). Handles read from
// the model stay valid until the model object is destroyed or filled again.
// Errors: APIERR_NOPLAN (no project).
GSErrCode ACAPI_Sight_GetSelectedSightModel(ModelerAPI::Model& model);

// Generates the 3D model of exactly the listed elements into the selected sight, replacing what it
// held: one model element per component of each element (a curtain wall gives its frames and
// panels, a stair its risers and treads...), in list order, each listed element once. Parts of
// elements may be listed on their own. Elements are generated whatever their layer or 3D flag.
// Errors: APIERR_BADID (an identifier that is not an element of the project), APIERR_REFUSEDCMD
// (the host's own sight is selected), APIERR_NOPLAN (no project).
GSErrCode ACAPI_ModelAccess_GenerateModelWithSeparateComponents(
    const GS::Array<API_Guid>& elements);
