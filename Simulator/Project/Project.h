// The simulated project: layers, material attributes, elements and the 3D model each element
// generates. Geometry is held in contiguous arrays per body (positions, normals, texture
// coordinates, corners, convex parts, polygons), so a model of millions of triangles costs little
// more than its vertex and index data; the arrays are either owned by the project or are views
// into one buffer read from a geometry side file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ACAPI_Model.h"
#include "GSRoot.h"
#include "Project/ViewBlock.h"

namespace vfsim {

struct Rgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

using Vec3 = std::array<double, 3>;

struct Layer {
    std::string name;
    bool visible = true;
    bool locked = false;
};

// A material attribute of the project (what ACAPI_Attribute_Get gives).
struct MaterialAttribute {
    std::string name;
    Rgb surface;
    Int16 transparencyPc = 0;
};

// A texture image: a PNG file (read when its pixels are asked for) or pixels held in memory.
struct TextureImage {
    std::string name;
    std::filesystem::path file;  // absolute; empty for pixels held in memory
    Int32 width = 0;
    Int32 height = 0;
    bool hasAlpha = false;
    std::shared_ptr<const std::vector<UChar>> rgba;  // width x height x 4, rows from the top
    bool faultPixels = false;                        // fault mark: reading the pixels throws

    // The pixels as alpha, red, green, blue bytes, rows from the top, into `out` (exactly
    // width x height x 4 bytes). False with *error when the file cannot be decoded.
    bool ReadArgb(UChar* out, std::string* error) const;
};

// A modeller material: what a polygon of the 3D model carries (ModelerAPI::Material).
struct ModelMaterial {
    std::string name;
    Rgb surface;
    double transparency = 0.0;   // 0 opaque .. 1 clear
    UInt32 texture = 0;          // default texture of its polygons, 1-based; 0 none
    bool faultMaterial = false;  // fault mark: reading this material from a polygon throws
};

// One corner of a convex part: indices (0-based) into the body's positions, normals and texture
// coordinates. The texture-coordinate index is not used when the body has none.
struct Corner {
    UInt32 vertex = 0;
    UInt32 normal = 0;
    UInt32 uv = 0;
};
static_assert(sizeof(Corner) == 12);

// One polygon: its first convex part and its appearance. A body's polygon array ends with a
// sentinel whose firstConvex is the convex-part count.
struct PolygonRec {
    UInt32 firstConvex = 0;
    UInt32 material = 0;  // 1-based model material
    UInt32 texture = 0;   // 1-based texture; 0 none
};
static_assert(sizeof(PolygonRec) == 12);

enum class PolygonFault : UInt8 {
    Polygon = 1,            // getting the polygon throws
    TextureCoordinate = 2,  // its texture-coordinate query throws
    Material = 3,           // reading its material throws
};

struct Body {
    bool tessellated = true;
    std::span<const double> positions;  // x, y, z per vertex: world metres, Z up
    std::span<const float> normals;     // x, y, z per normal, unit length
    std::span<const float> uvs;         // u, v per texture coordinate
    std::span<const Corner> corners;
    std::span<const UInt32> convexStart;   // first corner of each convex part, then the end
    std::span<const PolygonRec> polygons;  // polygons, then the sentinel
    bool faultBody = false;                // fault mark: getting this body throws
    std::vector<std::pair<UInt32, PolygonFault>> polygonFaults;  // sorted by polygon (0-based)

    UInt32 VertexCount() const { return static_cast<UInt32>(positions.size() / 3); }
    UInt32 PolygonCount() const {
        return polygons.empty() ? 0 : static_cast<UInt32>(polygons.size() - 1);
    }
    UInt32 ConvexCount() const {
        return convexStart.empty() ? 0 : static_cast<UInt32>(convexStart.size() - 1);
    }
    Vec3 Position(UInt32 v) const {
        return {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
    }
    std::optional<PolygonFault> FaultOf(UInt32 polygon) const;
    UInt64 TriangleCount() const;  // fan triangles of all convex parts with 3 or more corners
};

// Newell's normal of a closed ring of points (not normalised; its length is twice the area).
Vec3 NewellNormal(std::span<const Vec3> ring);

// The arrays of a body that the project owns itself (built in code or read inline from a project
// file), as opposed to views into a geometry side file.
struct OwnedBodyArrays {
    std::vector<double> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<Corner> corners;
    std::vector<UInt32> convexStart;
    std::vector<PolygonRec> polygons;

    // Points the body's views at these arrays, which must outlive it.
    void ViewInto(Body& b) const {
        b.positions = positions;
        b.normals = normals;
        b.uvs = uvs;
        b.corners = corners;
        b.convexStart = convexStart;
        b.polygons = polygons;
    }
};

// One model element that an element generates: the element itself, or one of its parts (a
// curtain-wall panel, a stair tread...). Parts may carry their own identifier and element type.
struct Component {
    Int32 modelType = 0;  // ModelerAPI::Element::Type code
    API_Guid guid{};      // a part's own identifier; null for the element's own body
    API_ElemTypeID partType = API_ZombieElemID;
    std::vector<Body> bodies;  // tessellated bodies first
    UInt32 tessellatedCount = 0;
};

struct Element {
    API_Guid guid{};
    API_ElemTypeID type = API_ZombieElemID;
    UInt32 layer = 1;  // 1-based layer attribute
    bool shownIn3D = true;
    std::string name;
    Vec3 origin{0.0, 0.0, 0.0};  // placement point (ModelerAPI's element-local coordinates)
    std::vector<Component> components;
};

// What a sight holds after generation: model elements in order, as pointers into the project.
struct GeneratedModel {
    struct Item {
        const Element* element = nullptr;
        const Component* component = nullptr;
    };
    std::vector<Item> items;
};

// Names of element and model element types as the project file writes them.
const char* ElemTypeName(API_ElemTypeID type);  // nullptr when the value is not a type
std::optional<API_ElemTypeID> ElemTypeFromName(std::string_view name);
const char* ModelTypeName(Int32 code);  // nullptr for codes without a name
std::optional<Int32> ModelTypeFromName(std::string_view name);
bool IsPartType(API_ElemTypeID type);  // parts of other elements
bool Is3DType(API_ElemTypeID type);    // types that can have a 3D model

class ProjectBuilder;
struct ProjectLoader;

class Project {
public:
    // Identity and windows.
    const std::string& Name() const { return name_; }
    bool Untitled() const { return untitled_; }
    const std::filesystem::path& File() const { return file_; }  // empty unless loaded from a file
    const std::string& Window3DName() const { return window3D_; }
    const std::string& PlanWindowName() const { return planWindow_; }
    // The 3D view the host starts from (ViewBlock.h).
    const ViewBlock& View() const { return view_; }
    void SetView(ViewBlock view) { view_ = std::move(view); }

    // Attributes, 1-based as the host numbers them (vector position + 1).
    const std::vector<Layer>& Layers() const { return layers_; }
    const std::vector<MaterialAttribute>& Materials() const { return materials_; }
    const std::vector<ModelMaterial>& ModelMaterials() const { return modelMaterials_; }
    const std::vector<TextureImage>& Textures() const { return textures_; }
    const std::vector<Element>& Elements() const { return elements_; }

    const Element* FindElement(const API_Guid& guid) const;
    struct PartRef {
        const Element* owner = nullptr;
        const Component* component = nullptr;
    };
    std::optional<PartRef> FindPart(const API_Guid& guid) const;

    // Shown in the 3D window: the element's 3D flag and its layer's visibility.
    bool IsVisibleIn3D(const Element& e) const;
    bool SetLayerVisible(UInt32 layer, bool visible);
    bool SetShownIn3D(const API_Guid& element, bool shown);

    UInt64 TriangleCount() const;
    UInt64 ModelElementCount() const;
    // Bytes of vertex and index data held by the bodies.
    UInt64 GeometryBytes() const;

    // Calls f(element, component, p0, p1, p2, material) for every fan triangle of the element's
    // model, world coordinates; `material` is the 1-based model material.
    template <class F>
    void ForEachTriangle(const Element& e, F&& f) const;

    // ---- Runtime state: 3D sights ----
    struct Sight {
        std::shared_ptr<const GeneratedModel> model;  // null until generated
    };
    // The host's own sight, selected at start; its model is what the 3D window shows.
    UInt64 HostSight() const { return hostSight_; }
    UInt64 SelectedSight() const { return selectedSight_; }
    bool IsLiveSight(UInt64 id) const { return id == hostSight_ || sights_.count(id) != 0; }
    size_t CreatedSightCount() const { return sights_.size(); }
    UInt64 CreateSight();
    bool SelectSight(UInt64 id);
    bool DeleteSight(UInt64 id);
    std::shared_ptr<const GeneratedModel> SightModel(UInt64 id) const;
    void SetSightModel(UInt64 id, std::shared_ptr<const GeneratedModel> model);
    // The model the 3D window shows: every element shown in 3D on a visible layer.
    std::shared_ptr<const GeneratedModel> WindowModel() const;

private:
    friend class ProjectBuilder;
    friend struct ProjectLoader;
    Project();
    void Index();

    std::string name_;
    bool untitled_ = true;
    std::filesystem::path file_;
    std::string window3D_ = "3D / All";
    std::string planWindow_ = "1. Ground Floor";
    ViewBlock view_ = DefaultViewBlock();
    std::vector<Layer> layers_;
    std::vector<MaterialAttribute> materials_;
    std::vector<ModelMaterial> modelMaterials_;
    std::vector<TextureImage> textures_;
    std::vector<Element> elements_;
    std::vector<std::shared_ptr<const void>> storage_;  // owners of the bodies' arrays
    std::unordered_map<API_Guid, size_t> byGuid_;
    std::unordered_map<API_Guid, std::pair<size_t, size_t>> partByGuid_;  // element, component

    UInt64 hostSight_ = 0;
    UInt64 selectedSight_ = 0;
    std::map<UInt64, Sight> sights_;
};

template <class F>
void Project::ForEachTriangle(const Element& e, F&& f) const {
    for (const Component& c : e.components) {
        for (const Body& b : c.bodies) {
            for (UInt32 p = 0; p < b.PolygonCount(); ++p) {
                const UInt32 material = b.polygons[p].material;
                for (UInt32 k = b.polygons[p].firstConvex; k < b.polygons[p + 1].firstConvex; ++k) {
                    const UInt32 first = b.convexStart[k];
                    const UInt32 end = b.convexStart[k + 1];
                    if (end - first < 3) continue;
                    const Vec3 p0 = b.Position(b.corners[first].vertex);
                    for (UInt32 i = first + 1; i + 1 < end; ++i)
                        f(e, c, p0, b.Position(b.corners[i].vertex),
                          b.Position(b.corners[i + 1].vertex), material);
                }
            }
        }
    }
}

// ---- Builder --------------------------------------------------------------------------------
// Builds a project in code (tests, sample generators). Misuse (an index out of range, a part type
// at top level...) throws std::invalid_argument with the reason.

class BodyBuilder {
public:
    // Positions, normals and texture coordinates are shared within the body: equal values
    // (bit for bit) get the same index.
    UInt32 AddVertex(const Vec3& p);
    UInt32 AddNormal(const Vec3& n);  // normalised here
    UInt32 AddUv(double u, double v);

    // Starts a polygon; its convex parts follow with AddConvex. `texture` 0 takes the
    // material's default texture; kNoTexture forces none.
    static constexpr UInt32 kNoTexture = 0xFFFFFFFFu;
    UInt32 BeginPolygon(UInt32 material, UInt32 texture = 0);
    void AddConvex(std::span<const Corner> corners);
    void AddConvex(std::initializer_list<Corner> corners) {
        AddConvex(std::span<const Corner>(corners.begin(), corners.size()));
    }

    // A planar convex face from its ring of positions (counter-clockwise seen from outside):
    // one polygon with one convex part, the face normal at every corner, texture coordinates by
    // planar projection (metres divided by `uvScale`). Returns the polygon index (0-based).
    UInt32 AddFace(std::span<const Vec3> ring, UInt32 material, UInt32 texture = 0,
                   double uvScale = 1.0);
    UInt32 AddFace(std::initializer_list<Vec3> ring, UInt32 material, UInt32 texture = 0,
                   double uvScale = 1.0) {
        return AddFace(std::span<const Vec3>(ring.begin(), ring.size()), material, texture,
                       uvScale);
    }

    // Fault marks.
    void MarkBodyFault() { faultBody_ = true; }
    void MarkPolygonFault(UInt32 polygon, PolygonFault fault);

    UInt32 PolygonCount() const { return static_cast<UInt32>(polygons_.size()); }
    UInt32 VertexCount() const { return static_cast<UInt32>(positions_.size() / 3); }
    UInt64 TriangleCount() const { return triangles_; }

private:
    friend class ProjectBuilder;
    friend class ComponentBuilder;
    struct Key {
        UInt64 a, b, c;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept;
    };
    bool tessellated_ = true;
    std::vector<double> positions_;
    std::vector<float> normals_;
    std::vector<float> uvs_;
    std::vector<Corner> corners_;
    std::vector<UInt32> convexStart_;
    std::vector<PolygonRec> polygons_;  // texture as given to BeginPolygon until Build resolves it
    std::unordered_map<Key, UInt32, KeyHash> vertexIndex_, normalIndex_, uvIndex_;
    bool faultBody_ = false;
    std::vector<std::pair<UInt32, PolygonFault>> polygonFaults_;
    UInt64 triangles_ = 0;
};

class ComponentBuilder {
public:
    BodyBuilder& AddBody(bool tessellated = true);
    // Makes the component a part of its element with its own identifier and element type.
    ComponentBuilder& AsPart(API_ElemTypeID partType, API_Guid guid = {});

private:
    friend class ProjectBuilder;
    friend class ElementBuilder;
    Int32 modelType_ = 0;
    API_Guid guid_{};
    API_ElemTypeID partType_ = API_ZombieElemID;
    std::vector<std::unique_ptr<BodyBuilder>> bodies_;
    class ProjectBuilder* owner_ = nullptr;
};

class ElementBuilder {
public:
    ElementBuilder& ShownIn3D(bool shown);
    ElementBuilder& Name(std::string name);
    ElementBuilder& Origin(const Vec3& origin);
    ComponentBuilder& AddComponent(Int32 modelType);
    const API_Guid& Guid() const { return guid_; }

private:
    friend class ProjectBuilder;
    API_Guid guid_{};
    API_ElemTypeID type_ = API_ZombieElemID;
    UInt32 layer_ = 1;
    bool shownIn3D_ = true;
    std::string name_;
    Vec3 origin_{0.0, 0.0, 0.0};
    std::vector<std::unique_ptr<ComponentBuilder>> components_;
    class ProjectBuilder* owner_ = nullptr;
};

class ProjectBuilder {
public:
    ProjectBuilder();
    ~ProjectBuilder();
    ProjectBuilder(const ProjectBuilder&) = delete;
    ProjectBuilder& operator=(const ProjectBuilder&) = delete;

    void SetInfo(std::string name, bool untitled);
    void SetWindows(std::string window3D, std::string planWindow);
    void SetView(ViewBlock view);

    // Each returns the new attribute's 1-based index.
    UInt32 AddLayer(std::string name, bool visible = true, bool locked = false);
    UInt32 AddMaterialAttribute(std::string name, Rgb surface, Int16 transparencyPc = 0);
    UInt32 AddTextureFile(std::string name,
                          const std::filesystem::path& png);  // throws on a bad PNG
    UInt32 AddTexturePixels(std::string name, Int32 width, Int32 height, std::vector<UChar> rgba,
                            bool hasAlpha);
    void MarkTextureFault(UInt32 texture);
    UInt32 AddModelMaterial(std::string name, Rgb surface, double transparency = 0.0,
                            UInt32 texture = 0);
    void MarkMaterialFault(UInt32 modelMaterial);

    // A null guid gets a fresh one (deterministic per builder).
    ElementBuilder& AddElement(API_ElemTypeID type, UInt32 layer, API_Guid guid = {});
    API_Guid NewGuid();

    // Validates and returns the project; the builder is empty afterwards.
    std::shared_ptr<Project> Build();

private:
    friend class ComponentBuilder;
    std::shared_ptr<Project> project_;
    std::vector<std::unique_ptr<ElementBuilder>> elements_;
    UInt64 guidCounter_ = 0;
};

// Checks a body's arrays against each other and against the project's tables. False with
// *error naming the first problem.
bool ValidateBody(const Body& body, size_t modelMaterials, size_t textures, std::string* error);

}  // namespace vfsim
