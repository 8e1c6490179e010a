// The host's generated 3D model (ModelerAPI): a model of elements, each with tessellated or mesh
// bodies of polygons, each polygon split into convex parts; materials and textures per polygon.
//
// Indices are 1-based throughout. Reading calls throw (a std::exception) when an index is outside
// its range, when a handle is used after its model was destroyed or filled again, and when the
// host's modeller fails; they never return made-up data.
#pragma once

#include <memory>

#include "GSRoot.h"

namespace ModelerAPI {

namespace Detail {
struct ModelSession;  // the host's hold on one generated model
struct Access;        // how the host fills the handles below
}  // namespace Detail

enum class CoordinateSystem : Int32 {
    ElemLocal = 0,  // relative to the element's placement point
    World = 1,      // model coordinates, metres, Z up
};

struct Vertex {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct Vector {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct TextureCoordinate {
    double u = 0.0;
    double v = 0.0;
};

struct Color {
    double red = 0.0;  // 0..1
    double green = 0.0;
    double blue = 0.0;
};

// The index of a material or texture of the model; 0 means none.
class AttributeIndex {
public:
    AttributeIndex() = default;
    explicit AttributeIndex(Int32 index) : index_(index) {}
    Int32 GetIndex() const;

private:
    Int32 index_ = 0;
};

// A polygon's modeller material, by value.
class Material {
public:
    GS::UniString GetName() const;
    Color GetSurfaceColor() const;
    double GetTransparency() const;  // 0 = opaque, 1 = clear

private:
    friend struct Detail::Access;
    GS::UniString name_;
    Color surface_;
    double transparency_ = 0.0;
};

// A texture image of the model. An empty texture (0 x 0) is what a polygon without a texture gives.
class Texture {
public:
    Texture();
    ~Texture();
    Texture(const Texture&);
    Texture& operator=(const Texture&);

    GS::UniString GetName() const;
    Int32 GetPixelMapXSize() const;
    Int32 GetPixelMapYSize() const;
    // True when the image has an alpha channel; without one every alpha byte is 255.
    bool HasAlphaChannel() const;
    // Fills `pixels` with width x height pixels of 4 bytes each, in the order alpha, red, green,
    // blue, rows from the top. `byteCount` is the size of the buffer; a smaller buffer than
    // width x height x 4 bytes is refused (throws) and nothing is written.
    void GetPixelMap(UChar* pixels, UInt64 byteCount) const;

private:
    friend struct Detail::Access;
    std::shared_ptr<Detail::ModelSession> session_;
    Int32 texture_ = 0;  // 1-based texture of the project; 0 = empty
};

// One convex part of a polygon: its corners name vertices of the body.
class ConvexPolygon {
public:
    ConvexPolygon();
    ~ConvexPolygon();
    ConvexPolygon(const ConvexPolygon&);
    ConvexPolygon& operator=(const ConvexPolygon&);

    Int32 GetVertexCount() const;
    // The body vertex index (1-based, for MeshBody::GetVertex) of corner `vertexNumber` (1-based).
    Int32 GetVertexIndex(Int32 vertexNumber) const;
    // The normal of the surface at corner `vertexNumber` (1-based), unit length.
    Vector GetNormalVectorByVertex(Int32 vertexNumber, CoordinateSystem system) const;

private:
    friend struct Detail::Access;
    std::shared_ptr<Detail::ModelSession> session_;
    UInt32 element_ = 0;  // 0-based model element
    UInt32 body_ = 0;     // 0-based body of the element
    UInt32 firstCorner_ = 0;
    UInt32 cornerCount_ = 0;
};

class Polygon {
public:
    Polygon();
    ~Polygon();
    Polygon(const Polygon&);
    Polygon& operator=(const Polygon&);

    Int32 GetConvexPolygonCount() const;
    void GetConvexPolygon(Int32 index, ConvexPolygon* convexPolygon) const;
    // The texture coordinate at `vertex`, which must be the position of one of the polygon's
    // corners as MeshBody::GetVertex gives it in world coordinates. (0, 0) when the body has no
    // texture coordinates.
    void GetTextureCoordinate(const Vertex* vertex, TextureCoordinate* textureCoordinate) const;

    void GetMaterialIndex(AttributeIndex* index) const;
    void GetMaterial(Material* material) const;
    bool HasMaterialTexture() const;
    // Index 0 and an empty texture when the polygon has no texture.
    void GetMaterialTextureIndex(AttributeIndex* index) const;
    void GetMaterialTexture(Texture* texture) const;

private:
    friend struct Detail::Access;
    std::shared_ptr<Detail::ModelSession> session_;
    UInt32 element_ = 0;
    UInt32 body_ = 0;
    UInt32 polygon_ = 0;  // 0-based within the body
    mutable UInt32 cornerHint_ = 0;
};

class MeshBody {
public:
    MeshBody();
    ~MeshBody();
    MeshBody(const MeshBody&);
    MeshBody& operator=(const MeshBody&);

    Int32 GetPolygonCount() const;
    void GetPolygon(Int32 index, Polygon* polygon) const;
    Int32 GetVertexCount() const;
    void GetVertex(Int32 index, Vertex* vertex, CoordinateSystem system) const;

private:
    friend struct Detail::Access;
    std::shared_ptr<Detail::ModelSession> session_;
    UInt32 element_ = 0;
    UInt32 body_ = 0;
};

class Element {
public:
    // Type codes of the model's elements. Codes not named here may also occur.
    enum Type : Int32 {
        UndefinedElement = 0,
        WallElement = 1,
        SlabElement = 2,
        RoofElement = 3,
        CurtainWallElement = 4,
        CurtainWallFrameElement = 5,
        CurtainWallPanelElement = 6,
        CurtainWallJunctionElement = 7,
        CurtainWallAccessoryElement = 8,
        CurtainWallSegmentElement = 9,
        ShellElement = 10,
        SkylightElement = 11,
        MorphElement = 12,
        DoorElement = 13,
        WindowElement = 14,
        ObjectElement = 15,
        LightElement = 16,
        ColumnElement = 17,
        MeshElement = 18,
        BeamElement = 19,
        ZoneElement = 20,
        StairElement = 21,
        StairRiserElement = 22,
        StairTreadElement = 23,
        StairStructureElement = 24,
        RailingElement = 25,
        RailingToprailElement = 26,
        RailingHandrailElement = 27,
        RailingRailElement = 28,
        RailingPostElement = 29,
        RailingInnerPostElement = 30,
        RailingBalusterElement = 31,
        RailingPanelElement = 32,
        RailingToprailEndElement = 36,
        RailingHandrailEndElement = 37,
        RailingRailEndElement = 42,
        OpeningElement = 44,            // an opening of the Opening tool
        DoorWindowOpeningElement = 45,  // the hole a door or window cuts
        SkylightOpeningElement = 46,    // the hole a skylight cuts
        ColumnSegmentElement = 47,
        BeamSegmentElement = 48,
    };

    Element();
    ~Element();
    Element(const Element&);
    Element& operator=(const Element&);

    Type GetType() const;
    // The project element this model element was generated from (the part's own identifier for
    // parts of elements, such as a curtain-wall panel).
    API_Guid GetElemGuid() const;
    Int32 GetTessellatedBodyCount() const;
    void GetTessellatedBody(Int32 index, MeshBody* body) const;
    Int32 GetMeshBodyCount() const;
    void GetMeshBody(Int32 index, MeshBody* body) const;

private:
    friend struct Detail::Access;
    std::shared_ptr<Detail::ModelSession> session_;
    UInt32 element_ = 0;  // 0-based within the model
};

// A generated model, filled by ACAPI_Sight_GetSelectedSightModel.
class Model {
public:
    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    Int32 GetElementCount() const;
    void GetElement(Int32 index, Element* element) const;

private:
    friend struct Detail::Access;
    std::shared_ptr<Detail::ModelSession> session_;
};

}  // namespace ModelerAPI
