// The host's ModelerAPI over the simulated project's generated models.
#include "ModelerAPI.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Core/SimHost.h"
#include "Project/ModelSession.h"
#include "Project/Project.h"

namespace ModelerAPI::Detail {

struct Access {
    static std::shared_ptr<ModelSession>& Session(Model& m) { return m.session_; }
    static const std::shared_ptr<ModelSession>& Session(const Model& m) { return m.session_; }

    // Handles are filled again and again while a model is read: the session is copied only when it
    // changes (a copy costs two atomic operations).
    static void Share(std::shared_ptr<ModelSession>& to, const std::shared_ptr<ModelSession>& s) {
        if (to != s) to = s;
    }
    static void SetElement(Element* out, const std::shared_ptr<ModelSession>& s, UInt32 element) {
        Share(out->session_, s);
        out->element_ = element;
    }
    static void SetBody(MeshBody* out, const std::shared_ptr<ModelSession>& s, UInt32 element,
                        UInt32 body) {
        Share(out->session_, s);
        out->element_ = element;
        out->body_ = body;
    }
    static void SetPolygon(Polygon* out, const std::shared_ptr<ModelSession>& s, UInt32 element,
                           UInt32 body, UInt32 polygon) {
        Share(out->session_, s);
        out->element_ = element;
        out->body_ = body;
        out->polygon_ = polygon;
        out->cornerHint_ = 0;
    }
    static void SetConvex(ConvexPolygon* out, const std::shared_ptr<ModelSession>& s,
                          UInt32 element, UInt32 body, UInt32 first, UInt32 count) {
        Share(out->session_, s);
        out->element_ = element;
        out->body_ = body;
        out->firstCorner_ = first;
        out->cornerCount_ = count;
    }
    static void SetMaterial(Material* out, const vfsim::ModelMaterial& m) {
        out->name_ = GS::UniString(m.name);
        out->surface_ = Color{m.surface.r, m.surface.g, m.surface.b};
        out->transparency_ = m.transparency;
    }
    static void SetTexture(Texture* out, const std::shared_ptr<ModelSession>& s, UInt32 texture) {
        Share(out->session_, s);
        out->texture_ = static_cast<Int32>(texture);
    }
};

}  // namespace ModelerAPI::Detail

namespace {

using ModelerAPI::Detail::Access;
using ModelerAPI::Detail::ModelSession;

// The checks below run on every call, corner by corner: their failures are kept out of line so
// that what passes stays a few instructions.

// A handle or index the add-on should never have passed: a violation, and the call fails. The
// reason is put together here, out of the callers' way.
[[noreturn, gnu::cold, gnu::noinline]] void Bad(const char* op, std::string_view what) {
    std::string detail = std::string(op) + ": " + std::string(what);
    vfsim::Host::Get().RecordViolation(vfsim::Check::BadHandle, detail);
    throw std::out_of_range(detail);
}

[[noreturn, gnu::cold, gnu::noinline]] void BadSystem(const char* op,
                                                      ModelerAPI::CoordinateSystem system) {
    Bad(op, "unknown coordinate system " + std::to_string(static_cast<Int32>(system)));
}

// A planned fault of the project file or builder.
[[noreturn, gnu::cold, gnu::noinline]] void Marked(const char* op) {
    throw vfsim::ModelerFault(std::string(op) + " (fault mark)");
}

[[noreturn, gnu::cold, gnu::noinline]] void NotLive(const ModelSession* s, const char* op) {
    if (!s) Bad(op, "the handle was never filled");
    Bad(op, "the handle's model was released or filled again");
}

inline const ModelSession& Live(const std::shared_ptr<ModelSession>& s, const char* op) {
    const ModelSession* live = s.get();
    if (!live || !live->alive) [[unlikely]]
        NotLive(live, op);
    return *live;
}

[[noreturn, gnu::cold, gnu::noinline]] void Outside(Int32 index, size_t count, const char* op,
                                                    const char* what) {
    Bad(op,
        std::string(what) + " " + std::to_string(index) + " outside 1.." + std::to_string(count));
}

// 1-based `index` within 1..count, as 0-based.
inline UInt32 Checked(Int32 index, size_t count, const char* op, const char* what) {
    if (index < 1 || static_cast<size_t>(index) > count) [[unlikely]]
        Outside(index, count, op, what);
    return static_cast<UInt32>(index - 1);
}

template <class T>
inline T* Out(T* p, const char* op) {
    if (!p) [[unlikely]]
        Bad(op, "null output");
    return p;
}

inline const vfsim::GeneratedModel::Item& ItemOf(const ModelSession& s, UInt32 element) {
    return s.model->items[element];
}
inline const vfsim::Body& BodyOf(const ModelSession& s, UInt32 element, UInt32 body) {
    return s.bodies[element][body];
}

// A planned fault of this kind on polygon `p` (most bodies have none).
inline bool Faulted(const vfsim::Body& b, UInt32 p, vfsim::PolygonFault kind) {
    if (b.polygonFaults.empty()) [[likely]]
        return false;
    const auto f = b.FaultOf(p);
    return f && *f == kind;
}

inline bool SameBits(const double* a, const double* b) {
    return std::memcmp(a, b, sizeof(double) * 3) == 0;
}

}  // namespace

namespace vfsim {

void FillModel(ModelerAPI::Model* model, std::shared_ptr<const Project> project,
               std::shared_ptr<const GeneratedModel> generated) {
    auto& session = Access::Session(*model);
    if (session) session->alive = false;
    session = std::make_shared<ModelSession>();
    session->bodies.reserve(generated->items.size());
    for (const GeneratedModel::Item& item : generated->items)
        session->bodies.push_back(item.component->bodies.data());
    session->project = std::move(project);
    session->model = std::move(generated);
}

}  // namespace vfsim

namespace ModelerAPI {

// ---- AttributeIndex, Material ----

Int32 AttributeIndex::GetIndex() const {
    VFSIM_ENTER_THROWING("ModelerAPI::AttributeIndex::GetIndex");
    return index_;
}

GS::UniString Material::GetName() const {
    VFSIM_ENTER_THROWING("ModelerAPI::Material::GetName");
    return name_;
}

Color Material::GetSurfaceColor() const {
    VFSIM_ENTER_THROWING("ModelerAPI::Material::GetSurfaceColor");
    return surface_;
}

double Material::GetTransparency() const {
    VFSIM_ENTER_THROWING("ModelerAPI::Material::GetTransparency");
    return transparency_;
}

// ---- Texture ----

Texture::Texture() = default;
Texture::~Texture() = default;
Texture::Texture(const Texture&) = default;
Texture& Texture::operator=(const Texture&) = default;

namespace {
const vfsim::TextureImage* ImageOf(const std::shared_ptr<Detail::ModelSession>& s, Int32 texture,
                                   const char* op) {
    const Detail::ModelSession& live = Live(s, op);
    if (texture == 0) return nullptr;
    return &live.project->Textures()[static_cast<size_t>(texture - 1)];
}
}  // namespace

GS::UniString Texture::GetName() const {
    constexpr const char* op = "ModelerAPI::Texture::GetName";
    VFSIM_ENTER_THROWING(op);
    const vfsim::TextureImage* t = ImageOf(session_, texture_, op);
    return t ? GS::UniString(t->name) : GS::UniString();
}

Int32 Texture::GetPixelMapXSize() const {
    constexpr const char* op = "ModelerAPI::Texture::GetPixelMapXSize";
    VFSIM_ENTER_THROWING(op);
    const vfsim::TextureImage* t = ImageOf(session_, texture_, op);
    return t ? t->width : 0;
}

Int32 Texture::GetPixelMapYSize() const {
    constexpr const char* op = "ModelerAPI::Texture::GetPixelMapYSize";
    VFSIM_ENTER_THROWING(op);
    const vfsim::TextureImage* t = ImageOf(session_, texture_, op);
    return t ? t->height : 0;
}

bool Texture::HasAlphaChannel() const {
    constexpr const char* op = "ModelerAPI::Texture::HasAlphaChannel";
    VFSIM_ENTER_THROWING(op);
    const vfsim::TextureImage* t = ImageOf(session_, texture_, op);
    return t && t->hasAlpha;
}

void Texture::GetPixelMap(UChar* pixels, UInt64 byteCount) const {
    constexpr const char* op = "ModelerAPI::Texture::GetPixelMap";
    VFSIM_ENTER_THROWING(op);
    const vfsim::TextureImage* t = ImageOf(session_, texture_, op);
    if (!t) return;
    const UInt64 need = UInt64(t->width) * UInt64(t->height) * 4;
    if (!pixels) Bad(op, "null pixel buffer");
    if (byteCount < need)
        Bad(op, "buffer of " + std::to_string(byteCount) + " bytes for " + std::to_string(need) +
                    " bytes of pixels");
    if (t->faultPixels) Marked(op);
    std::string error;
    if (!t->ReadArgb(pixels, &error)) throw std::runtime_error(std::string(op) + ": " + error);
}

// ---- ConvexPolygon ----

ConvexPolygon::ConvexPolygon() = default;
ConvexPolygon::~ConvexPolygon() = default;
ConvexPolygon::ConvexPolygon(const ConvexPolygon&) = default;
ConvexPolygon& ConvexPolygon::operator=(const ConvexPolygon&) = default;

Int32 ConvexPolygon::GetVertexCount() const {
    constexpr const char* op = "ModelerAPI::ConvexPolygon::GetVertexCount";
    VFSIM_ENTER_THROWING(op);
    Live(session_, op);
    return static_cast<Int32>(cornerCount_);
}

Int32 ConvexPolygon::GetVertexIndex(Int32 vertexNumber) const {
    constexpr const char* op = "ModelerAPI::ConvexPolygon::GetVertexIndex";
    VFSIM_ENTER_THROWING(op);
    const Detail::ModelSession& s = Live(session_, op);
    const UInt32 i = Checked(vertexNumber, cornerCount_, op, "corner");
    return static_cast<Int32>(BodyOf(s, element_, body_).corners[firstCorner_ + i].vertex + 1);
}

Vector ConvexPolygon::GetNormalVectorByVertex(Int32 vertexNumber, CoordinateSystem system) const {
    constexpr const char* op = "ModelerAPI::ConvexPolygon::GetNormalVectorByVertex";
    VFSIM_ENTER_THROWING(op);
    const Detail::ModelSession& s = Live(session_, op);
    const UInt32 i = Checked(vertexNumber, cornerCount_, op, "corner");
    if (system != CoordinateSystem::World && system != CoordinateSystem::ElemLocal)
        BadSystem(op, system);
    const vfsim::Body& b = BodyOf(s, element_, body_);
    const UInt32 n = b.corners[firstCorner_ + i].normal;
    // Elements are placed by translation only: normals read the same in both systems.
    return Vector{b.normals[3 * n], b.normals[3 * n + 1], b.normals[3 * n + 2]};
}

// ---- Polygon ----

Polygon::Polygon() = default;
Polygon::~Polygon() = default;
Polygon::Polygon(const Polygon&) = default;
Polygon& Polygon::operator=(const Polygon&) = default;

Int32 Polygon::GetConvexPolygonCount() const {
    constexpr const char* op = "ModelerAPI::Polygon::GetConvexPolygonCount";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Body& b = BodyOf(Live(session_, op), element_, body_);
    return static_cast<Int32>(b.polygons[polygon_ + 1].firstConvex -
                              b.polygons[polygon_].firstConvex);
}

void Polygon::GetConvexPolygon(Int32 index, ConvexPolygon* convexPolygon) const {
    constexpr const char* op = "ModelerAPI::Polygon::GetConvexPolygon";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Body& b = BodyOf(Live(session_, op), element_, body_);
    const UInt32 first = b.polygons[polygon_].firstConvex;
    const UInt32 k =
        first + Checked(index, b.polygons[polygon_ + 1].firstConvex - first, op, "convex polygon");
    Access::SetConvex(Out(convexPolygon, op), session_, element_, body_, b.convexStart[k],
                      b.convexStart[k + 1] - b.convexStart[k]);
}

void Polygon::GetTextureCoordinate(const Vertex* vertex,
                                   TextureCoordinate* textureCoordinate) const {
    constexpr const char* op = "ModelerAPI::Polygon::GetTextureCoordinate";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Body& b = BodyOf(Live(session_, op), element_, body_);
    if (!vertex) Bad(op, "null vertex");
    Out(textureCoordinate, op);
    if (Faulted(b, polygon_, vfsim::PolygonFault::TextureCoordinate)) Marked(op);
    // The corners of the polygon, searched from where the last query matched (callers go round
    // the corners in order, so the first one looked at is mostly the one).
    const UInt32 first = b.convexStart[b.polygons[polygon_].firstConvex];
    const UInt32 n = b.convexStart[b.polygons[polygon_ + 1].firstConvex] - first;
    const double probe[3] = {vertex->x, vertex->y, vertex->z};
    UInt32 at = cornerHint_ < n ? cornerHint_ : 0;
    for (UInt32 step = 0; step < n; ++step) {
        const vfsim::Corner& c = b.corners[first + at];
        if (SameBits(probe, &b.positions[3 * size_t{c.vertex}])) {
            cornerHint_ = at + 1 == n ? 0 : at + 1;
            if (b.uvs.empty())
                *textureCoordinate = TextureCoordinate{0.0, 0.0};
            else
                *textureCoordinate = TextureCoordinate{b.uvs[2 * c.uv], b.uvs[2 * c.uv + 1]};
            return;
        }
        at = at + 1 == n ? 0 : at + 1;
    }
    Bad(op, "the vertex is not a corner of the polygon (world coordinates expected)");
}

void Polygon::GetMaterialIndex(AttributeIndex* index) const {
    constexpr const char* op = "ModelerAPI::Polygon::GetMaterialIndex";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Body& b = BodyOf(Live(session_, op), element_, body_);
    *Out(index, op) = AttributeIndex(static_cast<Int32>(b.polygons[polygon_].material));
}

void Polygon::GetMaterial(Material* material) const {
    constexpr const char* op = "ModelerAPI::Polygon::GetMaterial";
    VFSIM_ENTER_THROWING(op);
    const Detail::ModelSession& s = Live(session_, op);
    const vfsim::Body& b = BodyOf(s, element_, body_);
    Out(material, op);
    const vfsim::ModelMaterial& m = s.project->ModelMaterials()[b.polygons[polygon_].material - 1];
    if (m.faultMaterial || Faulted(b, polygon_, vfsim::PolygonFault::Material)) Marked(op);
    Access::SetMaterial(material, m);
}

bool Polygon::HasMaterialTexture() const {
    constexpr const char* op = "ModelerAPI::Polygon::HasMaterialTexture";
    VFSIM_ENTER_THROWING(op);
    return BodyOf(Live(session_, op), element_, body_).polygons[polygon_].texture != 0;
}

void Polygon::GetMaterialTextureIndex(AttributeIndex* index) const {
    constexpr const char* op = "ModelerAPI::Polygon::GetMaterialTextureIndex";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Body& b = BodyOf(Live(session_, op), element_, body_);
    *Out(index, op) = AttributeIndex(static_cast<Int32>(b.polygons[polygon_].texture));
}

void Polygon::GetMaterialTexture(Texture* texture) const {
    constexpr const char* op = "ModelerAPI::Polygon::GetMaterialTexture";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Body& b = BodyOf(Live(session_, op), element_, body_);
    Access::SetTexture(Out(texture, op), session_, b.polygons[polygon_].texture);
}

// ---- MeshBody ----

MeshBody::MeshBody() = default;
MeshBody::~MeshBody() = default;
MeshBody::MeshBody(const MeshBody&) = default;
MeshBody& MeshBody::operator=(const MeshBody&) = default;

Int32 MeshBody::GetPolygonCount() const {
    constexpr const char* op = "ModelerAPI::MeshBody::GetPolygonCount";
    VFSIM_ENTER_THROWING(op);
    return static_cast<Int32>(BodyOf(Live(session_, op), element_, body_).PolygonCount());
}

void MeshBody::GetPolygon(Int32 index, Polygon* polygon) const {
    constexpr const char* op = "ModelerAPI::MeshBody::GetPolygon";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Body& b = BodyOf(Live(session_, op), element_, body_);
    const UInt32 p = Checked(index, b.PolygonCount(), op, "polygon");
    Out(polygon, op);
    if (Faulted(b, p, vfsim::PolygonFault::Polygon)) Marked(op);
    Access::SetPolygon(polygon, session_, element_, body_, p);
}

Int32 MeshBody::GetVertexCount() const {
    constexpr const char* op = "ModelerAPI::MeshBody::GetVertexCount";
    VFSIM_ENTER_THROWING(op);
    return static_cast<Int32>(BodyOf(Live(session_, op), element_, body_).VertexCount());
}

void MeshBody::GetVertex(Int32 index, Vertex* vertex, CoordinateSystem system) const {
    constexpr const char* op = "ModelerAPI::MeshBody::GetVertex";
    VFSIM_ENTER_THROWING(op);
    const Detail::ModelSession& s = Live(session_, op);
    const vfsim::Body& b = BodyOf(s, element_, body_);
    const UInt32 v = Checked(index, b.VertexCount(), op, "vertex");
    Out(vertex, op);
    const double* p = &b.positions[3 * size_t{v}];
    if (system == CoordinateSystem::World) {
        *vertex = Vertex{p[0], p[1], p[2]};
    } else if (system == CoordinateSystem::ElemLocal) {
        const vfsim::Vec3& o = ItemOf(s, element_).element->origin;
        *vertex = Vertex{p[0] - o[0], p[1] - o[1], p[2] - o[2]};
    } else {
        BadSystem(op, system);
    }
}

// ---- Element ----

Element::Element() = default;
Element::~Element() = default;
Element::Element(const Element&) = default;
Element& Element::operator=(const Element&) = default;

Element::Type Element::GetType() const {
    constexpr const char* op = "ModelerAPI::Element::GetType";
    VFSIM_ENTER_THROWING(op);
    return static_cast<Type>(ItemOf(Live(session_, op), element_).component->modelType);
}

API_Guid Element::GetElemGuid() const {
    constexpr const char* op = "ModelerAPI::Element::GetElemGuid";
    VFSIM_ENTER_THROWING(op);
    const auto& item = ItemOf(Live(session_, op), element_);
    return item.component->guid != API_Guid{} ? item.component->guid : item.element->guid;
}

Int32 Element::GetTessellatedBodyCount() const {
    constexpr const char* op = "ModelerAPI::Element::GetTessellatedBodyCount";
    VFSIM_ENTER_THROWING(op);
    return static_cast<Int32>(ItemOf(Live(session_, op), element_).component->tessellatedCount);
}

void Element::GetTessellatedBody(Int32 index, MeshBody* body) const {
    constexpr const char* op = "ModelerAPI::Element::GetTessellatedBody";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Component& c = *ItemOf(Live(session_, op), element_).component;
    const UInt32 b = Checked(index, c.tessellatedCount, op, "tessellated body");
    Out(body, op);
    if (c.bodies[b].faultBody) Marked(op);
    Access::SetBody(body, session_, element_, b);
}

Int32 Element::GetMeshBodyCount() const {
    constexpr const char* op = "ModelerAPI::Element::GetMeshBodyCount";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Component& c = *ItemOf(Live(session_, op), element_).component;
    return static_cast<Int32>(c.bodies.size() - c.tessellatedCount);
}

void Element::GetMeshBody(Int32 index, MeshBody* body) const {
    constexpr const char* op = "ModelerAPI::Element::GetMeshBody";
    VFSIM_ENTER_THROWING(op);
    const vfsim::Component& c = *ItemOf(Live(session_, op), element_).component;
    const UInt32 b =
        c.tessellatedCount + Checked(index, c.bodies.size() - c.tessellatedCount, op, "mesh body");
    Out(body, op);
    if (c.bodies[b].faultBody) Marked(op);
    Access::SetBody(body, session_, element_, b);
}

// ---- Model ----

Model::Model() = default;

Model::~Model() {
    if (session_) session_->alive = false;
}

Int32 Model::GetElementCount() const {
    VFSIM_ENTER_THROWING("ModelerAPI::Model::GetElementCount");
    return session_ ? static_cast<Int32>(session_->model->items.size()) : 0;
}

void Model::GetElement(Int32 index, Element* element) const {
    constexpr const char* op = "ModelerAPI::Model::GetElement";
    VFSIM_ENTER_THROWING(op);
    const size_t count = session_ ? session_->model->items.size() : 0;
    const UInt32 e = Checked(index, count, op, "element");
    Access::SetElement(Out(element, op), session_, e);
}

}  // namespace ModelerAPI
