// Element lists with their filters, and material and layer attributes by name and index.
#include <algorithm>

#include "ProjectFixture.h"

namespace vftest {
namespace {

class ProjectElementsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        p = BuildSmallProject();
        host().SetProject(p.project);
    }
    SmallProject p;
};

TEST_F(ProjectElementsTest, ListsByTypeAndFilter) {
    struct Row {
        const char* what;
        API_ElemTypeID type;
        API_ElemFilterFlags filter;
        GS::Array<API_Guid> expected;
    };
    const std::vector<Row> rows = {
        {"all types, no filter",
         API_ZombieElemID,
         APIFilt_None,
         {p.wall, p.slab, p.hiddenObject, p.notIn3D, p.lockedObject, p.curtainWall, p.text,
          p.mixed}},
        {"shown in 3D, any layer (8)",
         API_ZombieElemID,
         APIFilt_In3D,
         {p.wall, p.slab, p.hiddenObject, p.lockedObject, p.curtainWall, p.mixed}},
        {"shown in 3D on a visible layer (10)",
         API_ZombieElemID,
         APIFilt_In3D | APIFilt_OnVisLayer,
         {p.wall, p.slab, p.lockedObject, p.curtainWall, p.mixed}},
        {"on a visible layer",
         API_ZombieElemID,
         APIFilt_OnVisLayer,
         {p.wall, p.slab, p.notIn3D, p.lockedObject, p.curtainWall, p.text, p.mixed}},
        {"editable and in 3D",
         API_ZombieElemID,
         APIFilt_IsEditable | APIFilt_In3D,
         {p.wall, p.slab, p.hiddenObject, p.curtainWall, p.mixed}},
        {"objects in 3D", API_ObjectID, APIFilt_In3D, {p.hiddenObject, p.lockedObject}},
        {"objects, no filter",
         API_ObjectID,
         APIFilt_None,
         {p.hiddenObject, p.notIn3D, p.lockedObject}},
        {"walls in 3D", API_WallID, APIFilt_In3D, {p.wall}},
        {"texts are never in 3D", API_TextID, APIFilt_In3D, {}},
        {"curtain-wall panels by their own type", API_CurtainWallPanelID, APIFilt_In3D, {p.panel}},
        {"curtain-wall frames", API_CurtainWallFrameID, APIFilt_None, {p.frame}},
        {"a type without elements", API_StairID, APIFilt_None, {}},
    };
    for (const Row& r : rows) {
        GS::Array<API_Guid> list{API_Guid{}};  // the host replaces what the list held
        API_ElemType t;
        t.typeID = r.type;
        ASSERT_EQ(ACAPI_Element_GetElemList(t, &list, r.filter), NoError) << r.what;
        EXPECT_EQ(list, r.expected) << r.what;
    }
}

TEST_F(ProjectElementsTest, ListFollowsLayerVisibilityAndTheElementsFlag) {
    API_ElemType all;
    GS::Array<API_Guid> list;
    ASSERT_TRUE(p.project->SetLayerVisible(p.hidden, true));
    ASSERT_TRUE(p.project->SetShownIn3D(p.wall, false));
    ASSERT_EQ(ACAPI_Element_GetElemList(all, &list, APIFilt_In3D | APIFilt_OnVisLayer), NoError);
    EXPECT_EQ(list, (GS::Array<API_Guid>{p.slab, p.hiddenObject, p.lockedObject, p.curtainWall,
                                         p.mixed}));
    EXPECT_FALSE(p.project->SetShownIn3D(p.text, true)) << "a 2D element cannot be shown in 3D";
}

TEST_F(ProjectElementsTest, ListRefusesBadParameters) {
    struct Row {
        const char* what;
        API_ElemType type;
        API_ElemFilterFlags filter;
        API_Guid renovation;
        bool nullList;
        GSErrCode expected;
    };
    API_Guid renovation = GS::StringToGuid("{01234567-89AB-4CDE-8F01-23456789ABCD}");
    const std::vector<Row> rows = {
        {"null list", {}, APIFilt_None, {}, true, APIERR_BADPARS},
        {"unknown type",
         {static_cast<API_ElemTypeID>(999), APIVarId_Generic},
         APIFilt_None,
         {},
         false,
         APIERR_BADPARS},
        {"a variation",
         {API_WallID, static_cast<API_ElemVariationID>(1)},
         APIFilt_None,
         {},
         false,
         APIERR_BADPARS},
        {"an unknown filter bit", {}, APIFilt_In3D | 0x0100, {}, false, APIERR_BADPARS},
        {"a renovation filter", {}, APIFilt_In3D, renovation, false, APIERR_BADID},
    };
    for (const Row& r : rows) {
        GS::Array<API_Guid> list;
        EXPECT_EQ(
            ACAPI_Element_GetElemList(r.type, r.nullList ? nullptr : &list, r.filter, r.renovation),
            r.expected)
            << r.what;
    }
}

TEST_F(ProjectElementsTest, WithoutAProjectEveryModelOperationSaysSo) {
    host().SetProject(nullptr);
    GS::Array<API_Guid> list;
    EXPECT_EQ(ACAPI_Element_GetElemList(API_ElemType{}, &list, APIFilt_None), APIERR_NOPLAN);
    API_Attr_Head head;
    head.typeID = API_MaterialID;
    SetAttrName(head, "Brick");
    EXPECT_EQ(ACAPI_Attribute_Search(&head), APIERR_NOPLAN);
    void* sight = nullptr;
    EXPECT_EQ(ACAPI_Sight_CreateSight(&sight), APIERR_NOPLAN);
    ModelerAPI::Model model;
    EXPECT_EQ(ACAPI_Sight_GetSelectedSightModel(model), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_ModelAccess_GenerateModelWithSeparateComponents({}), APIERR_NOPLAN);
}

TEST_F(ProjectElementsTest, MaterialAttributeByName) {
    API_Attr_Head head;
    head.typeID = API_MaterialID;
    SetAttrName(head, "Glass");
    ASSERT_EQ(ACAPI_Attribute_Search(&head), NoError);
    EXPECT_EQ(head.index.ToInt32_Deprecated(), 2);
    API_Attribute attr;
    attr.header.typeID = API_MaterialID;
    attr.header.index = head.index;
    ASSERT_EQ(ACAPI_Attribute_Get(&attr), NoError);
    EXPECT_EQ(std::string(attr.header.name), "Glass");
    EXPECT_DOUBLE_EQ(attr.material.surfaceRGB.f_red, 0.7);
    EXPECT_DOUBLE_EQ(attr.material.surfaceRGB.f_green, 0.8);
    EXPECT_DOUBLE_EQ(attr.material.surfaceRGB.f_blue, 0.9);
    EXPECT_EQ(attr.material.transpPc, 70);
}

TEST_F(ProjectElementsTest, AttributeLookupsAndTheirErrors) {
    struct Row {
        const char* what;
        API_AttrTypeID type;
        const char* name;
        GSErrCode expected;
        Int32 index;
    };
    const std::vector<Row> searches = {
        {"material", API_MaterialID, "Brick", NoError, 1},
        {"names are exact", API_MaterialID, "brick", APIERR_BADNAME, 0},
        {"a modeller material has no attribute", API_MaterialID, "Leaf", APIERR_BADNAME, 0},
        {"layer", API_LayerID, "Hidden", NoError, 2},
        {"empty name", API_MaterialID, "", APIERR_BADPARS, 0},
        {"a type without attributes here", API_LinetypeID, "Brick", APIERR_BADNAME, 0},
        {"not an attribute type", static_cast<API_AttrTypeID>(99), "Brick", APIERR_BADID, 0},
        {"the zombie type", API_ZombieAttrID, "Brick", APIERR_BADID, 0},
    };
    for (const Row& r : searches) {
        API_Attr_Head head;
        head.typeID = r.type;
        SetAttrName(head, r.name);
        EXPECT_EQ(ACAPI_Attribute_Search(&head), r.expected) << r.what;
        if (r.expected == NoError) {
            EXPECT_EQ(head.index.ToInt32_Deprecated(), r.index) << r.what;
        }
    }
    EXPECT_EQ(ACAPI_Attribute_Search(nullptr), APIERR_BADPARS);

    struct GetRow {
        API_AttrTypeID type;
        Int32 index;
        GSErrCode expected;
    };
    for (const GetRow& r :
         std::vector<GetRow>{{API_MaterialID, 0, APIERR_BADPARS},  // no name
                             {API_MaterialID, 3, APIERR_BADINDEX},
                             {API_MaterialID, -1, APIERR_BADINDEX},
                             {API_LayerID, 4, APIERR_BADINDEX},
                             {API_PenID, 1, APIERR_BADINDEX},
                             {static_cast<API_AttrTypeID>(17), 1, APIERR_BADID}}) {
        API_Attribute attr;
        attr.header.typeID = r.type;
        attr.header.index = ACAPI_CreateAttributeIndex(r.index);
        EXPECT_EQ(ACAPI_Attribute_Get(&attr), r.expected) << r.type << " " << r.index;
    }
    API_Attribute layer;
    layer.header.typeID = API_LayerID;
    layer.header.index = ACAPI_CreateAttributeIndex(3);
    ASSERT_EQ(ACAPI_Attribute_Get(&layer), NoError);
    EXPECT_EQ(std::string(layer.header.name), "Locked");
    EXPECT_EQ(layer.header.flags, APILay_Locked);
    layer.header.index = ACAPI_CreateAttributeIndex(2);
    ASSERT_EQ(ACAPI_Attribute_Get(&layer), NoError);
    EXPECT_EQ(layer.header.flags, APILay_Hidden);
}

// Search looks by GUID first, then by the Unicode name when one is given, then by the UTF-8
// name; what it finds fills the whole header.
TEST_F(ProjectElementsTest, AttributesAreFoundByGuidThenByName) {
    API_Attr_Head glass;
    glass.typeID = API_MaterialID;
    SetAttrName(glass, "Glass");
    ASSERT_EQ(ACAPI_Attribute_Search(&glass), NoError);
    ASSERT_NE(glass.guid, API_Guid{}) << "the header returns the attribute's GUID";

    API_Attr_Head byGuid;
    byGuid.typeID = API_MaterialID;
    byGuid.guid = glass.guid;
    SetAttrName(byGuid, "Brick");  // the GUID wins over the name
    ASSERT_EQ(ACAPI_Attribute_Search(&byGuid), NoError);
    EXPECT_EQ(byGuid.index.ToInt32_Deprecated(), 2);
    EXPECT_EQ(std::string(byGuid.name), "Glass");

    API_Attr_Head unknown = byGuid;
    unknown.guid = GS::StringToGuid("{01234567-89AB-4CDE-8F01-23456789ABCD}");
    EXPECT_EQ(ACAPI_Attribute_Search(&unknown), APIERR_BADGUID);
    API_Attr_Head layerGuid = byGuid;  // the GUID of a material is no layer's
    layerGuid.typeID = API_LayerID;
    EXPECT_EQ(ACAPI_Attribute_Search(&layerGuid), APIERR_BADGUID);

    GS::UniString name("Brick");
    API_Attr_Head byUnicode;
    byUnicode.typeID = API_MaterialID;
    SetAttrName(byUnicode, "Glass");  // the Unicode name wins over the UTF-8 one
    byUnicode.uniStringNamePtr = &name;
    ASSERT_EQ(ACAPI_Attribute_Search(&byUnicode), NoError);
    EXPECT_EQ(byUnicode.index.ToInt32_Deprecated(), 1);
    EXPECT_EQ(byUnicode.uniStringNamePtr, &name) << "the caller's string stays the caller's";

    API_Attribute viaGet;  // Get with index 0 looks the attribute up the same way
    viaGet.header.typeID = API_MaterialID;
    viaGet.header.guid = glass.guid;
    ASSERT_EQ(ACAPI_Attribute_Get(&viaGet), NoError);
    EXPECT_EQ(viaGet.material.transpPc, 70);
    EXPECT_EQ(viaGet.material.head.index.ToInt32_Deprecated(), 2);
}

// A textured material goes out with a location of its texture file that the caller deletes;
// the host counts it until then.
TEST_F(ProjectElementsTest, AMaterialsTextureLocationIsTheCallersToDelete) {
    API_Attribute brick;
    brick.header.typeID = API_MaterialID;
    brick.header.index = ACAPI_CreateAttributeIndex(1);
    ASSERT_EQ(ACAPI_Attribute_Get(&brick), NoError);
    ASSERT_NE(brick.material.texture.fileLoc, nullptr);
    EXPECT_EQ(std::u16string(brick.material.texture.texName), u"opaque");
    EXPECT_EQ(vfsim::view::LiveLocations(), 1);
    const auto before = host().TakeRestorePoint();
    API_Attribute again;
    again.header.typeID = API_MaterialID;
    again.header.index = ACAPI_CreateAttributeIndex(1);
    ASSERT_EQ(ACAPI_Attribute_Get(&again), NoError);
    expectViolations = true;
    EXPECT_FALSE(host().VerifyRestored(before, "Get"));
    ASSERT_EQ(host().Violations().size(), 1u);
    EXPECT_EQ(host().Violations()[0].detail,
              "Get: 1 object(s) the host handed out not deleted (2 file location(s) from "
              "ACAPI_Attribute_Get alive)");
    host().ClearViolations();
    delete again.material.texture.fileLoc;
    delete brick.material.texture.fileLoc;
    EXPECT_EQ(vfsim::view::LiveLocations(), 0);

    API_Attribute glass;  // no texture: nothing to delete
    glass.header.typeID = API_MaterialID;
    glass.header.index = ACAPI_CreateAttributeIndex(2);
    ASSERT_EQ(ACAPI_Attribute_Get(&glass), NoError);
    EXPECT_EQ(glass.material.texture.fileLoc, nullptr);
}

TEST_F(ProjectElementsTest, PlannedFaultsFailTheOperation) {
    host().PlanFault({"ACAPI_Element_GetElemList", APIERR_MEMFULL, 2});
    GS::Array<API_Guid> list;
    EXPECT_EQ(ACAPI_Element_GetElemList(API_ElemType{}, &list, APIFilt_In3D), NoError);
    EXPECT_EQ(ACAPI_Element_GetElemList(API_ElemType{}, &list, APIFilt_In3D), APIERR_MEMFULL);
    EXPECT_EQ(ACAPI_Element_GetElemList(API_ElemType{}, &list, APIFilt_In3D), NoError);
    host().PlanFault({"ACAPI_Attribute_Get", APIERR_GENERAL, 1, true});
    API_Attribute attr;
    attr.header.typeID = API_MaterialID;
    attr.header.index = ACAPI_CreateAttributeIndex(1);
    EXPECT_EQ(ACAPI_Attribute_Get(&attr), APIERR_GENERAL);
    EXPECT_EQ(ACAPI_Attribute_Get(&attr), APIERR_GENERAL);
}

}  // namespace
}  // namespace vftest
