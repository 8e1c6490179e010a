// The host's project model as the add-on reads it: element types and element lists, attributes
// (layers and materials), 3D sights, and generation of the 3D model of chosen elements.
#pragma once

#include <vector>

#include "GSRoot.h"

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
    API_GroupID = 28,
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

struct API_ElemType {
    API_ElemTypeID typeID = API_ZombieElemID;
    API_ElemVariationID variationID = APIVarId_Generic;
};

// ---- Element lists --------------------------------------------------------------------------

using API_ElemFilterFlags = GSFlags;
constexpr API_ElemFilterFlags APIFilt_None = 0x0000;
constexpr API_ElemFilterFlags APIFilt_IsEditable = 0x0001;  // on a layer that is not locked
constexpr API_ElemFilterFlags APIFilt_OnVisLayer = 0x0002;  // on a visible layer
constexpr API_ElemFilterFlags APIFilt_In3D = 0x0008;        // shown in the 3D window

// The identifiers of the project's elements of `type` that pass every filter bit, in project
// order. The all-types element type (typeID API_ZombieElemID) lists every top-level element;
// parts of other elements (curtain-wall frames and panels, risers, treads, railing parts, beam and
// column segments) are listed by their own type only. `renovationFilterGuid` must be null: this
// host has no renovation filters. Errors: APIERR_BADPARS (null list, unknown type or variation,
// unknown filter bits), APIERR_BADID (a renovation filter), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Element_GetElemList(const API_ElemType& type, std::vector<API_Guid>* elemList,
                                    API_ElemFilterFlags filterBits = APIFilt_None,
                                    const API_Guid& renovationFilterGuid = API_Guid{});

// ---- Attributes -----------------------------------------------------------------------------

enum API_AttrTypeID : Int32 {
    API_ZombieAttrID = 0,
    API_LayerID = 2,
    API_MaterialID = 5,
};

using API_AttributeIndex = Int32;  // 1-based within its attribute type

// Layer flags (API_Attr_Head::flags of a layer).
constexpr GSFlags APILay_Locked = 0x0001;
constexpr GSFlags APILay_Hidden = 0x0002;

struct API_Attr_Head {
    API_AttrTypeID typeID = API_ZombieAttrID;
    API_AttributeIndex index = 0;
    GS::UniString name;
    GSFlags flags = 0;
};

struct API_RGBColor {
    double f_red = 0.0;
    double f_green = 0.0;
    double f_blue = 0.0;
};

struct API_MaterialType {
    API_RGBColor surfaceRGB;  // 0..1 per channel
    Int16 transpPc = 0;       // transparency percentage, 0 = opaque
};

// One attribute record: the header and the part that belongs to its type.
struct API_Attribute {
    API_Attr_Head header;
    API_MaterialType material;  // when header.typeID is API_MaterialID
};

// Looks an attribute up by header.typeID and header.name (exact match) and fills header.index.
// Errors: APIERR_BADPARS (null, unknown type, empty name), APIERR_BADNAME (no such attribute),
// APIERR_NOPLAN (no project).
GSErrCode ACAPI_Attribute_Search(API_Attr_Head* attrHead);

// Fills the attribute of header.typeID and header.index: the header (name, flags) and the type's
// part. Errors: APIERR_BADPARS (null, unknown type), APIERR_BADINDEX (no attribute at that
// index), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Attribute_Get(API_Attribute* attribute);

// ---- 3D sights and model generation ---------------------------------------------------------

// A 3D sight: a model the host keeps apart from the one the 3D window shows. The host's own sight
// (the 3D window's) is selected until an add-on selects another.
struct API_Sight;
using API_SightPtr = API_Sight*;

// Creates an empty sight. Errors: APIERR_BADPARS (null), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Sight_CreateSight(API_SightPtr* newSight);

// Selects `sight`; the previously selected one is returned in *previousSight (may be null when
// not wanted). Errors: APIERR_BADPARS (null sight), APIERR_BADID (not a live sight).
GSErrCode ACAPI_Sight_SelectSight(API_SightPtr sight, API_SightPtr* previousSight);

// Deletes a sight the add-on created. Errors: APIERR_BADID (not a live sight), APIERR_REFUSEDCMD
// (the host's own sight, or the selected sight).
GSErrCode ACAPI_Sight_DeleteSight(API_SightPtr sight);

// Fills *model with the selected sight's model: what was generated into it, or for the host's own
// sight what the 3D window shows (elements shown in 3D on visible layers). Handles read from the
// model stay valid until the model object is destroyed or filled again.
// Errors: APIERR_BADPARS (null), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Sight_GetSelectedSightModel(ModelerAPI::Model* model);

// Generates the 3D model of exactly the listed elements into the selected sight, replacing what it
// held: one model element per component of each element (a curtain wall gives its frames and
// panels, a stair its risers and treads...), in list order, each listed element once. Parts of
// elements may be listed on their own. Elements are generated whatever their layer or 3D flag.
// Errors: APIERR_BADID (an identifier that is not an element of the project), APIERR_REFUSEDCMD
// (the host's own sight is selected), APIERR_NOPLAN (no project).
GSErrCode ACAPI_ModelAccess_GenerateModelWithSeparateComponents(
    const std::vector<API_Guid>& elements);
