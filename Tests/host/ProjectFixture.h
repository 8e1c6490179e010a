// A small project built in code for the project tests: every kind of element a filter or a read
// can tell apart, with geometry whose numbers the tests know.
#pragma once

#include <memory>

#include "ACAPI_Model.h"
#include "ModelerAPI.h"
#include "Project/Project.h"
#include "TestSupport.h"

namespace vftest {

struct SmallProject {
    std::shared_ptr<vfsim::Project> project;
    // Layers.
    UInt32 visible = 0, hidden = 0, locked = 0;
    // Model materials and textures.
    UInt32 brick = 0, glass = 0, leaf = 0, plain = 0;
    UInt32 opaqueTexture = 0, cutoutTexture = 0;
    // Elements.
    API_Guid wall, slab, hiddenObject, notIn3D, lockedObject, curtainWall, frame, panel, text,
        mixed;
};

// The wall's body: a quad (polygon 1) of the plane y = 0 from (0, 0, 0) to (2, 0, 3), and a
// polygon (2) of two convex parts: triangles (0,0,3)-(2,0,3)-(1,0,4) and (0,0,3)-(1,0,4)-(0,0,4),
// whose corners carry distinct normals. Texture coordinates are x / 2, z / 4. The wall's
// placement point is (10, 20, 0) and its vertices are at x + 10, y + 20 in the world.
inline SmallProject BuildSmallProject() {
    using vfsim::Corner;
    SmallProject s;
    vfsim::ProjectBuilder pb;
    pb.SetInfo("Small.pln", false);
    s.visible = pb.AddLayer("Visible");
    s.hidden = pb.AddLayer("Hidden", false);
    s.locked = pb.AddLayer("Locked", true, true);
    pb.AddMaterialAttribute("Brick", {0.6, 0.3, 0.2}, 0);
    pb.AddMaterialAttribute("Glass", {0.7, 0.8, 0.9}, 70);
    s.opaqueTexture = pb.AddTexturePixels("opaque", 2, 1, {10, 20, 30, 99, 40, 50, 60, 99}, false);
    s.cutoutTexture = pb.AddTexturePixels("cutout", 1, 2, {1, 2, 3, 0, 4, 5, 6, 255}, true);
    s.brick = pb.AddModelMaterial("Brick", {0.65, 0.3, 0.2}, 0.0, s.opaqueTexture);
    s.glass = pb.AddModelMaterial("Glass", {0.7, 0.8, 0.9}, 0.7);
    s.leaf = pb.AddModelMaterial("Leaf", {0.2, 0.6, 0.1}, 0.0, s.cutoutTexture);
    s.plain = pb.AddModelMaterial("Plain", {0.5, 0.5, 0.5}, 0.25);

    auto& wall = pb.AddElement(API_WallID, s.visible).Name("wall").Origin({10, 20, 0});
    s.wall = wall.Guid();
    {
        auto& b = wall.AddComponent(1).AddBody();
        auto v = [&](double x, double z) { return b.AddVertex({x + 10, 20, z}); };
        const UInt32 n = b.AddNormal({0, -1, 0});
        auto c = [&](double x, double z, UInt32 normal) {
            return Corner{v(x, z), normal, b.AddUv(x / 2, z / 4)};
        };
        b.BeginPolygon(s.brick);
        b.AddConvex({c(0, 0, n), c(2, 0, n), c(2, 3, n), c(0, 3, n)});
        const UInt32 n1 = b.AddNormal({0, -1, 1}), n2 = b.AddNormal({1, -1, 0}),
                     n3 = b.AddNormal({-1, -1, 0});
        b.BeginPolygon(s.plain);
        b.AddConvex({c(0, 3, n1), c(2, 3, n2), c(1, 4, n3)});
        b.AddConvex({c(0, 3, n1), c(1, 4, n3), c(0, 4, n2)});
    }
    auto& slab = pb.AddElement(API_SlabID, s.visible).Name("slab");
    s.slab = slab.Guid();
    slab.AddComponent(2).AddBody(false).AddFace({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}},
                                                s.glass);
    auto object = [&](UInt32 layer, const char* name) -> vfsim::ElementBuilder& {
        auto& e = pb.AddElement(API_ObjectID, layer).Name(name);
        e.AddComponent(15).AddBody().AddFace({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, s.leaf);
        return e;
    };
    s.hiddenObject = object(s.hidden, "on hidden layer").Guid();
    s.notIn3D = object(s.visible, "not in 3D").ShownIn3D(false).Guid();
    s.lockedObject = object(s.locked, "on locked layer").Guid();
    auto& cw = pb.AddElement(API_CurtainWallID, s.visible).Name("curtain wall");
    s.curtainWall = cw.Guid();
    cw.AddComponent(4);
    auto& frame = cw.AddComponent(5).AsPart(API_CurtainWallFrameID);
    frame.AddBody().AddFace({{0, 0, 0}, {0.1, 0, 0}, {0.1, 0, 2}, {0, 0, 2}}, s.plain);
    auto& panel = cw.AddComponent(6).AsPart(API_CurtainWallPanelID);
    panel.AddBody().AddFace({{0.1, 0, 0}, {1, 0, 0}, {1, 0, 2}, {0.1, 0, 2}}, s.glass);
    s.text = pb.AddElement(API_TextID, s.visible).Name("text").Guid();
    auto& mixed = pb.AddElement(API_MorphID, s.visible).Name("both body kinds");
    s.mixed = mixed.Guid();
    auto& mc = mixed.AddComponent(12);
    mc.AddBody(false).AddFace({{0, 0, 5}, {1, 0, 5}, {1, 1, 5}}, s.plain);
    mc.AddBody(true).AddFace({{0, 0, 6}, {1, 0, 6}, {1, 1, 6}, {0, 1, 6}}, s.plain);
    s.project = pb.Build();
    // Components keep the part identifiers the builder gave them.
    s.frame = s.project->FindElement(s.curtainWall)->components[1].guid;
    s.panel = s.project->FindElement(s.curtainWall)->components[2].guid;
    return s;
}

// Sets the UTF-8 name of an attribute header.
inline void SetAttrName(API_Attr_Head& head, const std::string& name) {
    std::fill(std::begin(head.name), std::end(head.name), '\0');
    name.copy(head.name, sizeof head.name - 1);
}

// Fills a model with the given elements through a sight of their own; the host's own sight is
// selected again afterwards.
inline void GenerateInto(ModelerAPI::Model* model, const GS::Array<API_Guid>& elements) {
    void *sight = nullptr, *previous = nullptr;
    ASSERT_EQ(ACAPI_Sight_CreateSight(&sight), NoError);
    ASSERT_EQ(ACAPI_Sight_SelectSight(sight, &previous), NoError);
    ASSERT_EQ(ACAPI_ModelAccess_GenerateModelWithSeparateComponents(elements), NoError);
    ASSERT_EQ(ACAPI_Sight_GetSelectedSightModel(*model), NoError);
    ASSERT_EQ(ACAPI_Sight_SelectSight(previous, nullptr), NoError);
    ASSERT_EQ(ACAPI_Sight_DeleteSight(sight), NoError);
}

}  // namespace vftest
