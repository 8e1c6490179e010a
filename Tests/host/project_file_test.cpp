// The project file: JSON with PNG textures and the geometry side file; round trips, what a
// hand-written file means, and clear errors for every kind of bad file.
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "Project/Png.h"
#include "Project/ProjectFile.h"
#include "ProjectFixture.h"

namespace vftest {
namespace {

using nlohmann::json;

// Compares raw bytes rather than values, so 0.0 and -0.0 count as different and a NaN equals an
// identical NaN. This is the strict test a lossless round trip has to pass. The empty case is
// settled first because an empty span may hold a null pointer, which memcmp must not be given.
template <class T>
bool SameBits(std::span<const T> a, std::span<const T> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// Reads a texture into a buffer of four bytes per pixel. The width is cast to size_t before the
// multiplication so that the product is not formed in a narrower type. A failed read is reported
// through EXPECT, and the zero-filled buffer is still returned so that the caller can go on.
std::vector<UChar> Argb(const vfsim::TextureImage& t) {
    std::vector<UChar> px(static_cast<size_t>(t.width) * t.height * 4);
    std::string error;
    EXPECT_TRUE(t.ReadArgb(px.data(), &error)) << error;
    return px;
}

// Walks both projects in parallel. Each list size is asserted before the list is indexed, because
// the loops run over a's size and would read past the end of a shorter b. A failed ASSERT leaves
// only this function, so the calling test carries on with its next statement.
void ExpectSameProject(const vfsim::Project& a, const vfsim::Project& b) {
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.Untitled(), b.Untitled());
    EXPECT_EQ(a.Window3DName(), b.Window3DName());
    ASSERT_EQ(a.Layers().size(), b.Layers().size());
    for (size_t i = 0; i < a.Layers().size(); ++i) {
        EXPECT_EQ(a.Layers()[i].name, b.Layers()[i].name);
        EXPECT_EQ(a.Layers()[i].visible, b.Layers()[i].visible);
        EXPECT_EQ(a.Layers()[i].locked, b.Layers()[i].locked);
    }
    ASSERT_EQ(a.Materials().size(), b.Materials().size());
    for (size_t i = 0; i < a.Materials().size(); ++i) {
        EXPECT_EQ(a.Materials()[i].name, b.Materials()[i].name);
        EXPECT_EQ(a.Materials()[i].surface.g, b.Materials()[i].surface.g);
        EXPECT_EQ(a.Materials()[i].transparencyPc, b.Materials()[i].transparencyPc);
    }
    ASSERT_EQ(a.ModelMaterials().size(), b.ModelMaterials().size());
    for (size_t i = 0; i < a.ModelMaterials().size(); ++i) {
        EXPECT_EQ(a.ModelMaterials()[i].name, b.ModelMaterials()[i].name);
        EXPECT_EQ(a.ModelMaterials()[i].surface.r, b.ModelMaterials()[i].surface.r);
        EXPECT_EQ(a.ModelMaterials()[i].transparency, b.ModelMaterials()[i].transparency);
        EXPECT_EQ(a.ModelMaterials()[i].texture, b.ModelMaterials()[i].texture);
        EXPECT_EQ(a.ModelMaterials()[i].faultMaterial, b.ModelMaterials()[i].faultMaterial);
    }
    ASSERT_EQ(a.Textures().size(), b.Textures().size());
    for (size_t i = 0; i < a.Textures().size(); ++i) {
        EXPECT_EQ(a.Textures()[i].name, b.Textures()[i].name);
        EXPECT_EQ(a.Textures()[i].hasAlpha, b.Textures()[i].hasAlpha);
        // The mark is compared apart from the pixels. ReadArgb gives the pixels of a marked
        // texture as well, so the comparison below works for the marked project too.
        EXPECT_EQ(a.Textures()[i].faultPixels, b.Textures()[i].faultPixels);
        EXPECT_EQ(Argb(a.Textures()[i]), Argb(b.Textures()[i])) << a.Textures()[i].name;
    }
    ASSERT_EQ(a.Elements().size(), b.Elements().size());
    for (size_t i = 0; i < a.Elements().size(); ++i) {
        const vfsim::Element& x = a.Elements()[i];
        const vfsim::Element& y = b.Elements()[i];
        EXPECT_EQ(x.guid, y.guid);
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.layer, y.layer);
        EXPECT_EQ(x.shownIn3D, y.shownIn3D);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.origin, y.origin);
        ASSERT_EQ(x.components.size(), y.components.size()) << x.name;
        for (size_t c = 0; c < x.components.size(); ++c) {
            const vfsim::Component& cx = x.components[c];
            const vfsim::Component& cy = y.components[c];
            EXPECT_EQ(cx.modelType, cy.modelType);
            EXPECT_EQ(cx.guid, cy.guid);
            EXPECT_EQ(cx.partType, cy.partType);
            EXPECT_EQ(cx.tessellatedCount, cy.tessellatedCount);
            ASSERT_EQ(cx.bodies.size(), cy.bodies.size());
            for (size_t k = 0; k < cx.bodies.size(); ++k) {
                const vfsim::Body& bx = cx.bodies[k];
                const vfsim::Body& by = cy.bodies[k];
                EXPECT_EQ(bx.tessellated, by.tessellated);
                // Geometry has to come back bit for bit, from the JSON text as well as from the
                // side file. A writer that printed too few digits for a number would fail here,
                // while a comparison with a tolerance would let it through.
                EXPECT_TRUE(SameBits(bx.positions, by.positions)) << x.name;
                EXPECT_TRUE(SameBits(bx.normals, by.normals)) << x.name;
                EXPECT_TRUE(SameBits(bx.uvs, by.uvs)) << x.name;
                EXPECT_TRUE(SameBits(bx.corners, by.corners)) << x.name;
                EXPECT_TRUE(SameBits(bx.convexStart, by.convexStart)) << x.name;
                EXPECT_TRUE(SameBits(bx.polygons, by.polygons)) << x.name;
                EXPECT_EQ(bx.faultBody, by.faultBody);
                EXPECT_EQ(bx.polygonFaults, by.polygonFaults);
            }
        }
    }
}

// The small project with a mark of every kind.
std::shared_ptr<vfsim::Project> MarkedSmallProject() {
    // Layer, texture and material are added first because later calls take the indices they
    // return: the material needs t, the element needs l and the faces need m.
    vfsim::ProjectBuilder pb;
    const UInt32 l = pb.AddLayer("L", true, true);
    const UInt32 t = pb.AddTexturePixels(
        "px", 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true);
    pb.MarkTextureFault(t);
    const UInt32 m = pb.AddModelMaterial("m", {0.25, 0.5, 0.75}, 0.125, t);
    pb.MarkMaterialFault(m);
    auto& e = pb.AddElement(API_BeamID, l).Name("beam").Origin({1, 2, 3});
    // A component that never gets a body. It must come back as an empty component, since dropping
    // it would shift the components that follow and break the comparison by index.
    e.AddComponent(19);
    auto& seg = e.AddComponent(48).AsPart(API_BeamSegmentID);
    auto& b = seg.AddBody();
    b.AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, m);
    // The same material as the face before, but with its texture switched off for this face. The
    // file must keep "no texture" apart from "use the material's texture", or this face would come
    // back textured.
    b.AddFace({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}, m, vfsim::BodyBuilder::kNoTexture);
    // Polygon marks count from 0, so 1 is the second face, the one at z = 1.
    b.MarkPolygonFault(1, vfsim::PolygonFault::TextureCoordinate);
    b.MarkBodyFault();
    // A second body with no mark of its own, so a load that spread the first body's marks over the
    // whole component would be noticed.
    seg.AddBody(false).AddFace({{5, 5, 5}, {6, 5, 5}, {6, 6, 5}}, m);
    return pb.Build();
}

class ProjectFileTest : public HostTest {};

// Runs both storage forms against both projects, four round trips in all. Each one saves, loads,
// compares in memory and then saves again to compare the JSON text.
TEST_F(ProjectFileTest, RoundTripsInlineAndThroughTheSideFile) {
    for (bool side : {false, true}) {
        for (auto project : {BuildSmallProject().project, MarkedSmallProject()}) {
            // Each storage form gets its own folder. In a shared one, a p.vfgeo left by one form
            // would upset the check that the inline form writes none.
            const auto dir = root / (side ? "side" : "inline");
            std::filesystem::create_directories(dir);
            const auto file = dir / "p.json";
            std::string error;
            vfsim::SaveOptions o;
            o.geometrySideFile = side;
            ASSERT_TRUE(vfsim::SaveProject(*project, file, o, &error)) << error;
            EXPECT_EQ(std::filesystem::exists(dir / "p.vfgeo"), side);
            auto loaded = vfsim::LoadProject(file, &error);
            ASSERT_TRUE(loaded) << error;
            ExpectSameProject(*project, *loaded);
            EXPECT_EQ(loaded->File(), std::filesystem::absolute(file));
            // Saving what was loaded gives the same file.
            const std::string first = ReadFile(file);
            // Writes over the very file the project was loaded from, with the same options. Equal
            // text means that the order of entries, the number formatting and the names in the
            // file do not drift from one save to the next.
            ASSERT_TRUE(vfsim::SaveProject(*loaded, file, o, &error)) << error;
            EXPECT_EQ(ReadFile(file), first);
        }
    }
}

// A hand-written project: every corner form, convex parts, defaults and marks.
const char* kHandWritten = R"({
  "format": "vfsim-project", "version": 1,
  "project": {"name": "Hand.pln"},
  "windows": {"3d": "3D / Hand"},
  "layers": [{"name": "A"}, {"name": "B", "visible": false}],
  "materials": [{"name": "Red", "surface": [1, 0, 0], "transparency": 25}],
  "textures": [{"name": "rgb", "file": "tex/rgb.png"}, {"name": "rgba", "file": "tex/rgba.png", "fault": "pixels"}],
  "modelMaterials": [{"name": "Red", "surface": [0.9, 0, 0], "transparency": 0.5, "texture": "rgb"},
                     {"name": "Leaf", "surface": [0, 1, 0], "texture": "rgba"}],
  "elements": [
    {"guid": "{11111111-1111-4111-8111-111111111111}", "type": "Wall", "layer": "A", "origin": [1, 0, 0],
     "components": [{"type": "Wall", "bodies": [
       {"material": "Red",
        "vertices": [0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1],
        "normals": [0, -1, 0, 0, 0, 1, 0, -1, 0, 0, -1, 0],
        "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
        "polygons": [
          {"corners": [0, [1, 0], [2, 0, 2]]},
          {"convex": [[0, 2, 3], [[0, 1, 0], [2, 1, 2], [3, 1, 1]]], "texture": null, "fault": "uv"},
          {"material": "Leaf", "corners": [1, 2, 3], "fault": "polygon"}
        ]}]}]},
    {"guid": "{22222222-2222-4222-8222-222222222222}", "type": 6, "layer": "B", "shownIn3D": false,
     "components": [{"type": 15, "bodies": [
       {"kind": "mesh", "material": "Leaf", "texture": "rgb", "fault": "body", "polygonFaults": [[0, "material"]],
        "vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0], "normals": [0, 0, 1], "polygons": [{"corners": [[0, 0], [1, 0], [2, 0]]}]}]}]},
    {"guid": "{33333333-3333-4333-8333-333333333333}", "type": "Stair", "layer": "A",
     "components": [{"type": 21}, {"type": "StairTread", "partType": "Tread", "guid": "{44444444-4444-4444-8444-444444444444}"}]},
    {"guid": "{55555555-5555-4555-8555-555555555555}", "type": "Text", "layer": "A"}
  ]
})";

// Puts the hand-written project on disk together with the two PNG files it names, so that each
// test starts from a project that loads.
class HandWrittenTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The JSON names its textures as tex/rgb.png and tex/rgba.png, relative to its own folder,
        // so the tex folder has to sit beside hand.json.
        std::filesystem::create_directories(root / "tex");
        const std::vector<UChar> rgb = {10, 20, 30, 40, 50, 60};
        const std::vector<UChar> rgba = {1, 2, 3, 0, 4, 5, 6, 128};
        std::string e;
        // The pixel data must match the claimed shape: 2 x 1 pixels of 3 channels take 6 bytes,
        // and 1 x 2 pixels of 4 channels take 8.
        ASSERT_TRUE(vfsim::png::Write(root / "tex/rgb.png", 2, 1, 3, rgb.data(), &e)) << e;
        ASSERT_TRUE(vfsim::png::Write(root / "tex/rgba.png", 1, 2, 4, rgba.data(), &e)) << e;
        file = root / "hand.json";
        WriteFile(file, kHandWritten);
    }
    std::filesystem::path file;
};

TEST_F(HandWrittenTest, ReadsWhatItSays) {
    std::string error;
    auto p = vfsim::LoadProject(file, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->Name(), "Hand.pln");
    EXPECT_FALSE(p->Untitled());
    EXPECT_EQ(p->Window3DName(), "3D / Hand");
    // The JSON gives a name for the 3D window only, so the plan window falls back to its default.
    EXPECT_EQ(p->PlanWindowName(), "1. Ground Floor");
    ASSERT_EQ(p->Elements().size(), 4u);
    const vfsim::Body& w = p->Elements()[0].components[0].bodies[0];
    EXPECT_TRUE(w.tessellated);
    EXPECT_EQ(w.PolygonCount(), 3u);
    // The three polygons hold 1, 2 and 1 convex parts, which makes 4. Each part has three corners
    // and so gives one triangle, hence 4 triangles as well.
    EXPECT_EQ(w.ConvexCount(), 4u);
    EXPECT_EQ(w.TriangleCount(), 4u);
    // Corner forms: i, [v, n], [v, n, t].
    EXPECT_EQ(w.corners[0].vertex, 0u);
    EXPECT_EQ(w.corners[1].vertex, 1u);
    EXPECT_EQ(w.corners[1].normal, 0u);
    // Corners of all polygons lie in one run. The first polygon takes 0 to 2, so corner 5 is the
    // last of the plain [0, 2, 3]: a bare index i stands for vertex i and texture coordinate i.
    // Corner 8 comes from [3, 1, 1], where the third number overrides that and gives 1.
    EXPECT_EQ(w.corners[5].uv, 3u);
    EXPECT_EQ(w.corners[8].uv, 1u);
    // Appearance defaults: the body's material, the material's texture; null means none.
    EXPECT_EQ(w.polygons[0].material, 1u);
    // Material and texture numbers start at 1 and follow the order in the file, which leaves 0
    // free to mean none. "rgb" is therefore 1, and the explicit null of the next polygon becomes
    // 0.
    EXPECT_EQ(w.polygons[0].texture, 1u);
    EXPECT_EQ(w.polygons[1].texture, 0u);
    // This polygon names its own material, Leaf, and the texture follows that material rather than
    // the body's: Leaf is 2 and brings "rgba", also 2.
    EXPECT_EQ(w.polygons[2].material, 2u);
    EXPECT_EQ(w.polygons[2].texture, 2u);
    // The marks are stored as pairs of a polygon index counted from 0 and a kind. "uv" on the
    // second polygon gives index 1 and "polygon" on the third gives index 2.
    EXPECT_EQ(w.polygonFaults,
              (std::vector<std::pair<UInt32, vfsim::PolygonFault>>{
                  {1, vfsim::PolygonFault::TextureCoordinate}, {2, vfsim::PolygonFault::Polygon}}));
    const vfsim::Element& o = p->Elements()[1];
    EXPECT_FALSE(o.shownIn3D);
    EXPECT_FALSE(o.components[0].bodies[0].tessellated);
    // Only tessellated bodies are counted. The single body here has the kind "mesh", so the count
    // is 0 although the component has a body.
    EXPECT_EQ(o.components[0].tessellatedCount, 0u);
    EXPECT_TRUE(o.components[0].bodies[0].faultBody);
    EXPECT_EQ(o.components[0].bodies[0].polygons[0].texture, 1u)
        << "the body's texture overrides the material's";
    EXPECT_TRUE(p->Elements()[2].components[0].bodies.empty());
    EXPECT_EQ(p->Elements()[2].components[1].partType, API_TreadID);
    EXPECT_FALSE(p->Elements()[3].shownIn3D) << "2D elements default to not in 3D";
    // The tread is a component of the stair, not an element of the project, and is still found by
    // its own identifier.
    ASSERT_TRUE(p->FindPart(GS::StringToGuid("{44444444-4444-4444-8444-444444444444}")));
}

TEST_F(HandWrittenTest, TexturesFromPngFilesWithAndWithoutAlpha) {
    std::string error;
    auto p = vfsim::LoadProject(file, &error);
    ASSERT_TRUE(p) << error;
    // The model is generated from the project the host holds, so the project has to be set before
    // GenerateInto is called.
    host().SetProject(p);
    ModelerAPI::Model model;
    GenerateInto(&model, {p->Elements()[0].guid});
    ModelerAPI::Element e;
    model.GetElement(1, &e);
    ModelerAPI::MeshBody b;
    e.GetTessellatedBody(1, &b);
    ModelerAPI::Polygon first;
    b.GetPolygon(1, &first);
    ModelerAPI::Texture rgb;
    first.GetMaterialTexture(&rgb);
    EXPECT_FALSE(rgb.HasAlphaChannel());
    std::vector<UChar> px(8);
    rgb.GetPixelMap(px.data(), px.size());
    // Pixels come out with alpha first. The file has no alpha channel, so each of its two RGB
    // pixels gets 255: 10, 20, 30 becomes 255, 10, 20, 30.
    EXPECT_EQ(px, (std::vector<UChar>{255, 10, 20, 30, 255, 40, 50, 60}));
    ModelerAPI::Vertex v{1, 0, 0};  // the second corner, a [v, n] corner
    ModelerAPI::TextureCoordinate uv;
    first.GetTextureCoordinate(&v, &uv);
    EXPECT_EQ(uv.u, 0.0) << "[v, n] corners take texture coordinate 0";
    ModelerAPI::Polygon second;
    b.GetPolygon(2, &second);
    // The two marks take effect at different depths. The "uv" polygon can be fetched and throws
    // only when a texture coordinate is asked for, while the "polygon" mark already makes
    // GetPolygon throw.
    EXPECT_THROW(second.GetTextureCoordinate(&v, &uv), vfsim::ModelerFault);
    EXPECT_THROW(b.GetPolygon(3, &second), vfsim::ModelerFault);
    // The alpha texture is marked: its size and alpha flag read, its pixels throw.
    const vfsim::TextureImage& t = p->Textures()[1];
    EXPECT_TRUE(t.hasAlpha);
    EXPECT_EQ(t.width, 1);
    EXPECT_EQ(t.height, 2);
    // Read straight from the image, and not through a ModelerAPI texture, the marked texture still
    // yields its pixels. The file holds red, green, blue, alpha, so 4, 5, 6, 128 comes back as
    // 128, 4, 5, 6.
    EXPECT_EQ(Argb(t), (std::vector<UChar>{0, 1, 2, 3, 128, 4, 5, 6}));
}

// A PNG header claiming `width` x `height`, with no pixels after it.
std::string PngHeader(uint32_t width, uint32_t height) {
    std::string ihdr = "IHDR";
    // PNG stores its integers with the highest byte first, hence the shifts from 24 down to 0. A
    // width of 16384, which is 0x4000, becomes the bytes 00 00 40 00.
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<char>(v >> shift));
    // The length 5 is passed explicitly because the literal contains zero bytes, and a string
    // built from the bare literal would end at the first of them.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    // A PNG chunk's checksum covers its type and data but not its length field, which is why ihdr
    // begins with the letters IHDR and the length is added only afterwards.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size());
    // The length field is 0x0d, or 13, and counts the data alone: 4 bytes of width, 4 of height
    // and the 5 bytes added above. The four letters of the type are not part of it.
    std::string out = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0d", 4) + ihdr;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(crc >> shift));
    // An empty IDAT chunk, where the header's reader stops.
    const uLong idatCrc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    out += std::string("\0\0\0\0IDAT", 8);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(idatCrc >> shift));
    return out;
}

// The files claim a size and carry no pixels, so the answer has to come from the header alone.
// 16384 on each side is the largest size accepted here, and one more in width is refused.
TEST_F(HandWrittenTest, TextureSizesAreCappedBeforeAnythingIsAllocated) {
    const struct {
        uint32_t width, height;
        bool accepted;
    } rows[] = {{16384, 16384, true}, {16385, 16384, false}, {1000000, 1000000, false}};
    for (const auto& r : rows) {
        // This local variable hides the fixture's member of the same name, so hand.json stays as
        // SetUp wrote it.
        const std::filesystem::path file = root / "claims.png";
        vftest::WriteFile(file, PngHeader(r.width, r.height));
        vfsim::png::Info info;
        std::string error;
        EXPECT_EQ(vfsim::png::ReadInfo(file, &info, &error), r.accepted) << r.width << " " << error;
        if (!r.accepted) {
            EXPECT_NE(error.find("bad image size"), std::string::npos) << error;
        }
    }
}

// Each row makes one change to a project that otherwise loads, so the error that comes back
// belongs to that change. The expected text is only a part of the message, which leaves room for
// the place and file name around it.
TEST_F(HandWrittenTest, BadFilesGiveClearErrors) {
    const json base = json::parse(kHandWritten);
    struct Row {
        const char* what;
        std::function<void(json&)> change;
        const char* error;
    };
    // The return type is spelled out as a reference. With a deduced type the lambda would return a
    // copy, the edit would be lost and the row would load without an error.
    auto el0 = [](json& j) -> json& { return j["elements"][0]; };
    auto body0 = [](json& j) -> json& { return j["elements"][0]["components"][0]["bodies"][0]; };
    const std::vector<Row> rows = {
        {"not a project", [](json& j) { j.erase("format"); }, "not a project file"},
        {"another version", [](json& j) { j["version"] = 2; }, "unsupported version"},
        {"unknown layer", [&](json& j) { el0(j)["layer"] = "Nope"; },
         "elements[0].layer: no layer 'Nope'"},
        {"unknown type", [&](json& j) { el0(j)["type"] = "Castle"; }, "unknown element type"},
        {"a part at the top", [&](json& j) { el0(j)["type"] = "Tread"; },
         "is a part of another element"},
        {"an identifier twice",
         [](json& j) { j["elements"][1]["guid"] = j["elements"][0]["guid"]; },
         "identifier already used"},
        {"a bad identifier", [&](json& j) { el0(j)["guid"] = "wall-1"; },
         "not an identifier: 'wall-1'"},
        {"a 2D element in 3D", [](json& j) { j["elements"][3]["shownIn3D"] = true; },
         "a Text element cannot be shown in 3D"},
        {"a 2D element with a model",
         [](json& j) {
             // The explicit json::array keeps the outer level a list: the result is [{"type": 1}],
             // one component inside an array, the shape that "components" has elsewhere.
             j["elements"][3]["components"] = json::array({{{"type", 1}}});
         },
         "a Text element has no 3D model"},
        {"a part without identifier",
         [](json& j) { j["elements"][2]["components"][1].erase("guid"); },
         "both \"partType\" and \"guid\""},
        {"a corner past the vertices", [&](json& j) { body0(j)["polygons"][0]["corners"][0] = 9; },
         "no vertex 9"},
        {"a corner past the normals",
         [&](json& j) {
             // Vertex 1 exists and normal 5 does not, since the body's 12 normal numbers make four
             // normals, 0 to 3. Only the second number of the pair is wrong, so the error must be
             // about the normal.
             body0(j)["polygons"][0]["corners"][1] = json::array({1, 5});
         },
         "no normal 5"},
        {"a corner past the uvs",
         [&](json& j) {
             // Vertex 2 and normal 0 are valid and only the third number is out of range: the 8 uv
             // numbers make four texture coordinates, 0 to 3.
             body0(j)["polygons"][0]["corners"][2] = json::array({2, 0, 7});
         },
         "no texture coordinate 7"},
        {"a negative index", [&](json& j) { body0(j)["polygons"][0]["corners"][0] = -1; },
         "expected an index"},
        {"unknown material", [&](json& j) { body0(j)["polygons"][2]["material"] = "Gold"; },
         "no model material 'Gold'"},
        {"no material", [&](json& j) { body0(j).erase("material"); }, "no material"},
        {"unknown texture", [&](json& j) { body0(j)["texture"] = "nope"; }, "no texture 'nope'"},
        {"vertices not triples", [&](json& j) { body0(j)["vertices"].push_back(1); },
         "positions are not x, y, z triples"},
        {"a number as text", [&](json& j) { body0(j)["vertices"][0] = "0"; }, "expected a number"},
        {"unknown fault", [&](json& j) { body0(j)["polygons"][0]["fault"] = "boom"; },
         "unknown polygon fault 'boom'"},
        {"a fault mark past the polygons",
         [&](json& j) {
             // The body has three polygons, so a mark on polygon 7 has nothing to refer to.
             body0(j)["polygonFaults"] = json::array({json::array({7, "uv"})});
         },
         "fault mark on a polygon the body does not have"},
        {"a colour out of range", [](json& j) { j["materials"][0]["surface"][0] = 2; },
         "colour components are 0..1"},
        {"a percentage out of range", [](json& j) { j["materials"][0]["transparency"] = 101; },
         "a percentage 0..100"},
        {"a name twice", [](json& j) { j["layers"][1]["name"] = "A"; }, "name 'A' used twice"},
        {"a missing texture file", [](json& j) { j["textures"][0]["file"] = "tex/none.png"; },
         "none.png"},
        {"a texture that is not a PNG", [](json& j) { j["textures"][0]["file"] = "hand.json"; },
         "hand.json"},
        {"a geometry reference without a side file",
         [&](json& j) {
             // The whole body is replaced by a reference to entry 0 of a side file, while the
             // project itself names no such file.
             body0(j) = {{"geometry", 0}};
         },
         "names no \"geometryFile\""},
        {"a missing side file", [](json& j) { j["geometryFile"] = "none.vfgeo"; },
         "cannot open the geometry file"},
    };
    for (const Row& r : rows) {
        // Each row works on a fresh copy. With a shared document the changes would add up, and a
        // later row would fail for an earlier row's reason.
        json j = base;
        r.change(j);
        const auto bad = root / "bad.json";
        // The bad file is written into the same folder as hand.json so that its relative texture
        // paths still resolve. Elsewhere, every row that gets as far as the textures would fail on
        // a missing PNG.
        WriteFile(bad, j.dump());
        std::string error;
        EXPECT_EQ(vfsim::LoadProject(bad, &error), nullptr) << r.what;
        EXPECT_NE(error.find(r.error), std::string::npos) << r.what << ": " << error;
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the message begins with the path of the file.
        EXPECT_EQ(error.rfind(bad.string(), 0), 0u)
            << r.what << ": the error names the file: " << error;
    }
    std::string error;
    WriteFile(root / "broken.json", "{\"format\": ");
    EXPECT_EQ(vfsim::LoadProject(root / "broken.json", &error), nullptr);
    EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
    EXPECT_EQ(vfsim::LoadProject(root / "absent.json", &error), nullptr);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// Damages the side file in two ways while the JSON stays intact: first by cutting it at every
// possible length, then by overwriting chosen bytes in a file of full size.
TEST_F(ProjectFileTest, DamagedSideFilesAreRefusedAtEveryLength) {
    const auto file = root / "s.json";
    vfsim::SaveOptions o;
    o.geometrySideFile = true;
    std::string error;
    ASSERT_TRUE(vfsim::SaveProject(*BuildSmallProject().project, file, o, &error)) << error;
    const std::string geo = ReadFile(root / "s.vfgeo");
    // The edits further down overwrite and read header fields at fixed offsets up to byte 32, so
    // the file must be longer than that for them to mean anything.
    ASSERT_GT(geo.size(), 64u);
    // Runs from an empty file to one that is a single byte short. ASSERT ends the test at the
    // first length that goes wrong, instead of reporting the same failure for each later one.
    for (size_t n = 0; n < geo.size(); ++n) {
        WriteFile(root / "s.vfgeo", geo.substr(0, n));
        ASSERT_EQ(vfsim::LoadProject(file, &error), nullptr) << n;
        ASSERT_NE(error.find("s.vfgeo"), std::string::npos) << n << ": " << error;
    }
    struct Row {
        // One piece of damage: the bytes to write and where to write them. Empty bytes mean that
        // the place is not fixed and has to be worked out from the file's own table.
        const char* what;
        size_t offset;
        std::string bytes;
        const char* error;
    };
    UInt32 bigIndex = 0x00FFFFFF;
    std::string big(reinterpret_cast<const char*>(&bigIndex), 4);
    // The fixed offsets show the start of the header: eight bytes of magic, a four-byte header
    // size at 8 and a four-byte body count at 12. The count is overwritten with ff ff 00 00, which
    // is 65535 with the low byte first and far more than the table has room for.
    const std::vector<Row> rows = {
        {"bad magic", 0, "XFGEO001", "bad magic"},
        {"a header of another size", 8, std::string("\x40\0\0\0", 4),
         "unsupported geometry file header"},
        {"more bodies than the table holds", 12, std::string("\xff\xff\0\0", 4),
         "geometry table outside the file"},
        // The first body's first corner names a vertex far past the body's vertices.
        {"a corner past the vertices", 0, "", "no vertex"},
    };
    for (const Row& r : rows) {
        std::string damaged = geo;
        if (r.bytes.empty()) {
            // Find the first body's corners from its table entry: offset, then the counts.
            UInt64 table, offset;
            UInt32 counts[6];
            // The eight bytes at 24 give the position of the table, and its first entry starts
            // with the position of the body's data, followed by six counts. The values are copied
            // out with memcpy because a position in a string's buffer need not be aligned for a
            // 64-bit read.
            std::memcpy(&table, geo.data() + 24, 8);
            std::memcpy(&offset, geo.data() + table, 8);
            std::memcpy(counts, geo.data() + table + 8, sizeof counts);
            // Rounds up to the next multiple of 8, the alignment at which each array starts: 12
            // becomes 16, and 24 stays 24.
            auto pad = [](UInt64 x) { return (x + 7) & ~UInt64{7}; };
            // The corners come after three padded arrays with 24, 12 and 8 bytes per entry. With
            // 4, 1 and 3 entries, for example, that is 96 + 16 + 24, so the corners would start
            // 136 bytes after the body's offset.
            const UInt64 corners = offset + pad(UInt64{counts[0]} * 24) +
                                   pad(UInt64{counts[1]} * 12) + pad(UInt64{counts[2]} * 8);
            // Overwrites the first four bytes of the first corner, its vertex index. The length
            // stays the same, so the table and all offsets remain valid and only the index check
            // can refuse the file.
            damaged.replace(corners, 4, big);
        } else {
            damaged.replace(r.offset, r.bytes.size(), r.bytes);
        }
        WriteFile(root / "s.vfgeo", damaged);
        EXPECT_EQ(vfsim::LoadProject(file, &error), nullptr) << r.what;
        EXPECT_NE(error.find(r.error), std::string::npos) << r.what << ": " << error;
    }
}

TEST_F(ProjectFileTest, TruncatedJsonIsRefused) {
    const auto file = root / "t.json";
    std::string error;
    ASSERT_TRUE(vfsim::SaveProject(*BuildSmallProject().project, file, {}, &error)) << error;
    const std::string text = ReadFile(file);
    const auto cut = root / "cut.json";  // beside t.json: the same texture folder
    // Takes every third length to keep the number of loads down. The condition n + 2 < size drops
    // at least three characters each time, because losing only a final line break would leave JSON
    // that is still valid.
    for (size_t n = 0; n + 2 < text.size(); n += 3) {
        WriteFile(cut, text.substr(0, n));
        ASSERT_EQ(vfsim::LoadProject(cut, &error), nullptr) << n;
        ASSERT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace vftest
