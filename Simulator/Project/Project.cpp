#include "Project/Project.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Project/Png.h"

namespace vfsim {
namespace {

struct TypeName {
    Int32 value;
    const char* name;
};

// Group elements of older project files: a type value the host's list no longer names.
constexpr Int32 kGroupType = 28;

constexpr TypeName kElemTypeNames[] = {
    {API_WallID, "Wall"},
    {API_ColumnID, "Column"},
    {API_BeamID, "Beam"},
    {API_WindowID, "Window"},
    {API_DoorID, "Door"},
    {API_ObjectID, "Object"},
    {API_LampID, "Lamp"},
    {API_SlabID, "Slab"},
    {API_RoofID, "Roof"},
    {API_MeshID, "Mesh"},
    {API_DimensionID, "Dimension"},
    {API_RadialDimensionID, "RadialDimension"},
    {API_LevelDimensionID, "LevelDimension"},
    {API_AngleDimensionID, "AngleDimension"},
    {API_TextID, "Text"},
    {API_LabelID, "Label"},
    {API_ZoneID, "Zone"},
    {API_HatchID, "Hatch"},
    {API_LineID, "Line"},
    {API_PolyLineID, "PolyLine"},
    {API_ArcID, "Arc"},
    {API_CircleID, "Circle"},
    {API_SplineID, "Spline"},
    {API_HotspotID, "Hotspot"},
    {API_CutPlaneID, "CutPlane"},
    {API_CameraID, "Camera"},
    {API_CamSetID, "CamSet"},
    {kGroupType, "Group"},
    {API_SectElemID, "SectElem"},
    {API_DrawingID, "Drawing"},
    {API_PictureID, "Picture"},
    {API_DetailID, "Detail"},
    {API_ElevationID, "Elevation"},
    {API_InteriorElevationID, "InteriorElevation"},
    {API_WorksheetID, "Worksheet"},
    {API_HotlinkID, "Hotlink"},
    {API_CurtainWallID, "CurtainWall"},
    {API_CurtainWallSegmentID, "CurtainWallSegment"},
    {API_CurtainWallFrameID, "CurtainWallFrame"},
    {API_CurtainWallPanelID, "CurtainWallPanel"},
    {API_CurtainWallJunctionID, "CurtainWallJunction"},
    {API_CurtainWallAccessoryID, "CurtainWallAccessory"},
    {API_ShellID, "Shell"},
    {API_SkylightID, "Skylight"},
    {API_MorphID, "Morph"},
    {API_ChangeMarkerID, "ChangeMarker"},
    {API_StairID, "Stair"},
    {API_RiserID, "Riser"},
    {API_TreadID, "Tread"},
    {API_StairStructureID, "StairStructure"},
    {API_RailingID, "Railing"},
    {API_RailingToprailID, "RailingToprail"},
    {API_RailingHandrailID, "RailingHandrail"},
    {API_RailingRailID, "RailingRail"},
    {API_RailingPostID, "RailingPost"},
    {API_RailingInnerPostID, "RailingInnerPost"},
    {API_RailingBalusterID, "RailingBaluster"},
    {API_RailingPanelID, "RailingPanel"},
    {API_RailingSegmentID, "RailingSegment"},
    {API_RailingNodeID, "RailingNode"},
    {API_RailingBalusterSetID, "RailingBalusterSet"},
    {API_RailingPatternID, "RailingPattern"},
    {API_RailingToprailEndID, "RailingToprailEnd"},
    {API_RailingHandrailEndID, "RailingHandrailEnd"},
    {API_RailingRailEndID, "RailingRailEnd"},
    {API_RailingToprailConnectionID, "RailingToprailConnection"},
    {API_RailingHandrailConnectionID, "RailingHandrailConnection"},
    {API_RailingRailConnectionID, "RailingRailConnection"},
    {API_RailingNodeConnectionID, "RailingNodeConnection"},
    {API_BeamSegmentID, "BeamSegment"},
    {API_ColumnSegmentID, "ColumnSegment"},
    {API_OpeningID, "Opening"},
};

constexpr TypeName kModelTypeNames[] = {
    {1, "Wall"},
    {2, "Slab"},
    {3, "Roof"},
    {4, "CurtainWall"},
    {5, "CurtainWallFrame"},
    {6, "CurtainWallPanel"},
    {7, "CurtainWallJunction"},
    {8, "CurtainWallAccessory"},
    {9, "CurtainWallSegment"},
    {10, "Shell"},
    {11, "Skylight"},
    {12, "Morph"},
    {13, "Door"},
    {14, "Window"},
    {15, "Object"},
    {16, "Light"},
    {17, "Column"},
    {18, "Mesh"},
    {19, "Beam"},
    {20, "Zone"},
    {21, "Stair"},
    {22, "StairRiser"},
    {23, "StairTread"},
    {24, "StairStructure"},
    {25, "Railing"},
    {26, "RailingToprail"},
    {27, "RailingHandrail"},
    {28, "RailingRail"},
    {29, "RailingPost"},
    {30, "RailingInnerPost"},
    {31, "RailingBaluster"},
    {32, "RailingPanel"},
    {36, "RailingToprailEnd"},
    {37, "RailingHandrailEnd"},
    {42, "RailingRailEnd"},
    {44, "Opening"},
    {45, "DoorWindowOpening"},
    {46, "SkylightOpening"},
    {47, "ColumnSegment"},
    {48, "BeamSegment"},
};

template <size_t N>
const char* FindName(const TypeName (&table)[N], Int32 value) {
    for (const TypeName& t : table)
        if (t.value == value) return t.name;
    return nullptr;
}

template <size_t N>
std::optional<Int32> FindValue(const TypeName (&table)[N], std::string_view name) {
    for (const TypeName& t : table)
        if (name == t.name) return t.value;
    return std::nullopt;
}

UInt64 SplitMix(UInt64& state) {
    UInt64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Sight handles are unique over the process so that a handle of a closed project never names a
// sight of the next one.
std::atomic<UInt64> gNextSight{0x5167000};

std::invalid_argument Misuse(const std::string& what) {
    return std::invalid_argument("project builder: " + what);
}

}  // namespace

const char* ElemTypeName(API_ElemTypeID type) {
    return FindName(kElemTypeNames, type);
}

std::optional<API_ElemTypeID> ElemTypeFromName(std::string_view name) {
    auto v = FindValue(kElemTypeNames, name);
    if (!v) return std::nullopt;
    return static_cast<API_ElemTypeID>(*v);
}

const char* ModelTypeName(Int32 code) {
    return FindName(kModelTypeNames, code);
}
std::optional<Int32> ModelTypeFromName(std::string_view name) {
    return FindValue(kModelTypeNames, name);
}

bool IsPartType(API_ElemTypeID t) {
    return (t >= API_CurtainWallSegmentID && t <= API_CurtainWallAccessoryID) ||
           (t >= API_RiserID && t <= API_StairStructureID) ||
           (t >= API_RailingToprailID && t <= API_RailingNodeConnectionID) ||
           t == API_BeamSegmentID || t == API_ColumnSegmentID;
}

bool Is3DType(API_ElemTypeID t) {
    if (!ElemTypeName(t)) return false;
    if ((t >= API_DimensionID && t <= API_LabelID) || (t >= API_HatchID && t <= API_HotlinkID) ||
        t == API_ChangeMarkerID)
        return false;
    return true;
}

// ---- Body -----------------------------------------------------------------------------------

std::optional<PolygonFault> Body::FaultOf(UInt32 polygon) const {
    auto it = std::lower_bound(polygonFaults.begin(), polygonFaults.end(), polygon,
                               [](const auto& f, UInt32 p) { return f.first < p; });
    if (it == polygonFaults.end() || it->first != polygon) return std::nullopt;
    return it->second;
}

UInt64 Body::TriangleCount() const {
    UInt64 n = 0;
    for (UInt32 k = 0; k < ConvexCount(); ++k) {
        const UInt32 c = convexStart[k + 1] - convexStart[k];
        if (c >= 3) n += c - 2;
    }
    return n;
}

bool ValidateBody(const Body& b, size_t modelMaterials, size_t textures, std::string* error) {
    auto fail = [&](std::string what) {
        if (error) *error = std::move(what);
        return false;
    };
    if (b.positions.size() % 3 != 0) return fail("positions are not x, y, z triples");
    if (b.normals.size() % 3 != 0) return fail("normals are not x, y, z triples");
    if (b.uvs.size() % 2 != 0) return fail("texture coordinates are not u, v pairs");
    if (b.positions.size() / 3 > 0xFFFFFFF0u || b.corners.size() > 0xFFFFFFF0u)
        return fail("body too large");
    if (b.convexStart.empty() || b.convexStart.front() != 0 ||
        b.convexStart.back() != b.corners.size())
        return fail("convex parts do not cover the corners");
    for (size_t k = 1; k < b.convexStart.size(); ++k)
        if (b.convexStart[k] < b.convexStart[k - 1]) return fail("convex parts out of order");
    if (b.polygons.empty() || b.polygons.front().firstConvex != 0 ||
        b.polygons.back().firstConvex != b.ConvexCount())
        return fail("polygons do not cover the convex parts");
    const UInt32 nv = b.VertexCount();
    const size_t nn = b.normals.size() / 3;
    const size_t nt = b.uvs.size() / 2;
    for (size_t p = 0; p + 1 < b.polygons.size(); ++p) {
        const PolygonRec& r = b.polygons[p];
        if (b.polygons[p + 1].firstConvex < r.firstConvex) return fail("polygons out of order");
        if (r.material < 1 || r.material > modelMaterials)
            return fail("polygon " + std::to_string(p) + ": no model material " +
                        std::to_string(r.material));
        if (r.texture > textures)
            return fail("polygon " + std::to_string(p) + ": no texture " +
                        std::to_string(r.texture));
    }
    for (size_t i = 0; i < b.corners.size(); ++i) {
        const Corner& c = b.corners[i];
        if (c.vertex >= nv)
            return fail("corner " + std::to_string(i) + ": no vertex " + std::to_string(c.vertex));
        if (c.normal >= nn)
            return fail("corner " + std::to_string(i) + ": no normal " + std::to_string(c.normal));
        if (nt > 0 && c.uv >= nt)
            return fail("corner " + std::to_string(i) + ": no texture coordinate " +
                        std::to_string(c.uv));
    }
    for (size_t i = 0; i < b.polygonFaults.size(); ++i) {
        if (b.polygonFaults[i].first >= b.PolygonCount())
            return fail("fault mark on a polygon the body does not have");
        if (i > 0 && b.polygonFaults[i].first <= b.polygonFaults[i - 1].first)
            return fail("fault marks not in polygon order");
    }
    return true;
}

bool TextureImage::ReadArgb(UChar* out, std::string* error) const {
    if (rgba) {
        const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
        const UChar* s = rgba->data();
        for (size_t i = 0; i < n; ++i, s += 4, out += 4) {
            out[0] = hasAlpha ? s[3] : 255;
            out[1] = s[0];
            out[2] = s[1];
            out[3] = s[2];
        }
        return true;
    }
    png::Info expected{width, height, hasAlpha};
    return png::Decode(file, expected, true, out, error);
}

// ---- Project --------------------------------------------------------------------------------

Project::Project() : hostSight_(gNextSight++), selectedSight_(hostSight_) {}

void Project::Index() {
    byGuid_.clear();
    partByGuid_.clear();
    for (size_t i = 0; i < elements_.size(); ++i) {
        byGuid_[elements_[i].guid] = i;
        for (size_t c = 0; c < elements_[i].components.size(); ++c)
            if (elements_[i].components[c].guid != API_Guid{})
                partByGuid_[elements_[i].components[c].guid] = {i, c};
    }
}

const Element* Project::FindElement(const API_Guid& guid) const {
    auto it = byGuid_.find(guid);
    return it == byGuid_.end() ? nullptr : &elements_[it->second];
}

std::optional<Project::PartRef> Project::FindPart(const API_Guid& guid) const {
    auto it = partByGuid_.find(guid);
    if (it == partByGuid_.end()) return std::nullopt;
    const Element& e = elements_[it->second.first];
    return PartRef{&e, &e.components[it->second.second]};
}

bool Project::IsVisibleIn3D(const Element& e) const {
    return e.shownIn3D && e.layer >= 1 && e.layer <= layers_.size() && layers_[e.layer - 1].visible;
}

bool Project::SetLayerVisible(UInt32 layer, bool visible) {
    if (layer < 1 || layer > layers_.size()) return false;
    layers_[layer - 1].visible = visible;
    return true;
}

bool Project::SetShownIn3D(const API_Guid& element, bool shown) {
    auto it = byGuid_.find(element);
    if (it == byGuid_.end()) return false;
    Element& e = elements_[it->second];
    if (shown && !Is3DType(e.type)) return false;
    e.shownIn3D = shown;
    return true;
}

UInt64 Project::TriangleCount() const {
    UInt64 n = 0;
    for (const Element& e : elements_)
        for (const Component& c : e.components)
            for (const Body& b : c.bodies) n += b.TriangleCount();
    return n;
}

UInt64 Project::ModelElementCount() const {
    UInt64 n = 0;
    for (const Element& e : elements_) n += e.components.size();
    return n;
}

UInt64 Project::GeometryBytes() const {
    UInt64 n = 0;
    for (const Element& e : elements_)
        for (const Component& c : e.components)
            for (const Body& b : c.bodies)
                n += b.positions.size_bytes() + b.normals.size_bytes() + b.uvs.size_bytes() +
                     b.corners.size_bytes() + b.convexStart.size_bytes() + b.polygons.size_bytes();
    return n;
}

UInt64 Project::CreateSight() {
    const UInt64 id = gNextSight++;
    sights_[id] = Sight{};
    return id;
}

bool Project::SelectSight(UInt64 id) {
    if (!IsLiveSight(id)) return false;
    selectedSight_ = id;
    return true;
}

bool Project::DeleteSight(UInt64 id) {
    if (id == hostSight_ || id == selectedSight_) return false;
    return sights_.erase(id) != 0;
}

std::shared_ptr<const GeneratedModel> Project::SightModel(UInt64 id) const {
    if (id == hostSight_) return WindowModel();
    auto it = sights_.find(id);
    if (it == sights_.end() || !it->second.model) return std::make_shared<GeneratedModel>();
    return it->second.model;
}

void Project::SetSightModel(UInt64 id, std::shared_ptr<const GeneratedModel> model) {
    auto it = sights_.find(id);
    if (it != sights_.end()) it->second.model = std::move(model);
}

std::shared_ptr<const GeneratedModel> Project::WindowModel() const {
    auto m = std::make_shared<GeneratedModel>();
    for (const Element& e : elements_)
        if (IsVisibleIn3D(e))
            for (const Component& c : e.components) m->items.push_back({&e, &c});
    return m;
}

// ---- Builder --------------------------------------------------------------------------------

size_t BodyBuilder::KeyHash::operator()(const Key& k) const noexcept {
    UInt64 h = k.a * 0x9E3779B97F4A7C15ull;
    h ^= k.b + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= k.c + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
}

namespace {
UInt64 Bits(double d) {
    UInt64 u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}
}  // namespace

UInt32 BodyBuilder::AddVertex(const Vec3& p) {
    const Key k{Bits(p[0]), Bits(p[1]), Bits(p[2])};
    auto [it, added] = vertexIndex_.try_emplace(k, VertexCount());
    if (added) positions_.insert(positions_.end(), {p[0], p[1], p[2]});
    return it->second;
}

UInt32 BodyBuilder::AddNormal(const Vec3& n) {
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    float f[3] = {0.0f, 0.0f, 1.0f};
    if (len > 0.0 && std::isfinite(len))
        for (int i = 0; i < 3; ++i) f[i] = static_cast<float>(n[i] / len);
    const Key k{Bits(f[0]), Bits(f[1]), Bits(f[2])};
    auto [it, added] = normalIndex_.try_emplace(k, static_cast<UInt32>(normals_.size() / 3));
    if (added) normals_.insert(normals_.end(), {f[0], f[1], f[2]});
    return it->second;
}

UInt32 BodyBuilder::AddUv(double u, double v) {
    const float fu = static_cast<float>(u), fv = static_cast<float>(v);
    const Key k{Bits(fu), Bits(fv), 0};
    auto [it, added] = uvIndex_.try_emplace(k, static_cast<UInt32>(uvs_.size() / 2));
    if (added) uvs_.insert(uvs_.end(), {fu, fv});
    return it->second;
}

UInt32 BodyBuilder::BeginPolygon(UInt32 material, UInt32 texture) {
    if (convexStart_.empty()) convexStart_.push_back(0);
    polygons_.push_back(
        PolygonRec{static_cast<UInt32>(convexStart_.size() - 1), material, texture});
    return static_cast<UInt32>(polygons_.size() - 1);
}

void BodyBuilder::AddConvex(std::span<const Corner> corners) {
    if (polygons_.empty()) throw Misuse("a convex part needs a polygon (BeginPolygon)");
    for (const Corner& c : corners) {
        if (c.vertex >= VertexCount())
            throw Misuse("corner names vertex " + std::to_string(c.vertex) + " of " +
                         std::to_string(VertexCount()));
        if (c.normal >= normals_.size() / 3)
            throw Misuse("corner names a normal the body does not have");
    }
    corners_.insert(corners_.end(), corners.begin(), corners.end());
    convexStart_.push_back(static_cast<UInt32>(corners_.size()));
    if (corners.size() >= 3) triangles_ += corners.size() - 2;
}

Vec3 NewellNormal(std::span<const Vec3> ring) {
    Vec3 n{0.0, 0.0, 0.0};
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vec3& a = ring[i];
        const Vec3& b = ring[(i + 1) % ring.size()];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return n;
}

UInt32 BodyBuilder::AddFace(std::span<const Vec3> ring, UInt32 material, UInt32 texture,
                            double uvScale) {
    if (ring.size() < 3) throw Misuse("a face needs 3 corners");
    const Vec3 n = NewellNormal(ring);
    const UInt32 ni = AddNormal(n);
    // Planar projection along the dominant axis of the normal.
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    const int drop = (az >= ax && az >= ay) ? 2 : (ax >= ay ? 0 : 1);
    const double s = uvScale > 0.0 ? 1.0 / uvScale : 1.0;
    const UInt32 poly = BeginPolygon(material, texture);
    std::vector<Corner> cs;
    cs.reserve(ring.size());
    for (const Vec3& p : ring) {
        double u, v;
        if (drop == 2)
            u = p[0], v = p[1];
        else if (drop == 0)
            u = p[1], v = p[2];
        else
            u = p[0], v = p[2];
        cs.push_back(Corner{AddVertex(p), ni, AddUv(u * s, v * s)});
    }
    AddConvex(cs);
    return poly;
}

void BodyBuilder::MarkPolygonFault(UInt32 polygon, PolygonFault fault) {
    auto it = std::lower_bound(polygonFaults_.begin(), polygonFaults_.end(), polygon,
                               [](const auto& f, UInt32 p) { return f.first < p; });
    if (it != polygonFaults_.end() && it->first == polygon)
        it->second = fault;
    else
        polygonFaults_.insert(it, {polygon, fault});
}

BodyBuilder& ComponentBuilder::AddBody(bool tessellated) {
    bodies_.push_back(std::make_unique<BodyBuilder>());
    bodies_.back()->tessellated_ = tessellated;
    return *bodies_.back();
}

ComponentBuilder& ComponentBuilder::AsPart(API_ElemTypeID partType, API_Guid guid) {
    if (!IsPartType(partType))
        throw Misuse(std::string("not a part type: ") + std::to_string(partType));
    partType_ = partType;
    guid_ = guid == API_Guid{} ? owner_->NewGuid() : guid;
    return *this;
}

ElementBuilder& ElementBuilder::ShownIn3D(bool shown) {
    shownIn3D_ = shown;
    return *this;
}

ElementBuilder& ElementBuilder::Name(std::string name) {
    name_ = std::move(name);
    return *this;
}

ElementBuilder& ElementBuilder::Origin(const Vec3& origin) {
    origin_ = origin;
    return *this;
}

ComponentBuilder& ElementBuilder::AddComponent(Int32 modelType) {
    components_.push_back(std::make_unique<ComponentBuilder>());
    components_.back()->modelType_ = modelType;
    components_.back()->owner_ = owner_;
    return *components_.back();
}

ProjectBuilder::ProjectBuilder() : project_(new Project()) {}
ProjectBuilder::~ProjectBuilder() = default;

void ProjectBuilder::SetInfo(std::string name, bool untitled) {
    project_->name_ = std::move(name);
    project_->untitled_ = untitled;
}

void ProjectBuilder::SetWindows(std::string window3D, std::string planWindow) {
    project_->window3D_ = std::move(window3D);
    project_->planWindow_ = std::move(planWindow);
}

void ProjectBuilder::SetView(ViewBlock view) {
    project_->view_ = std::move(view);
}

UInt32 ProjectBuilder::AddLayer(std::string name, bool visible, bool locked) {
    project_->layers_.push_back(Layer{std::move(name), visible, locked});
    return static_cast<UInt32>(project_->layers_.size());
}

UInt32 ProjectBuilder::AddMaterialAttribute(std::string name, Rgb surface, Int16 transparencyPc) {
    if (transparencyPc < 0 || transparencyPc > 100)
        throw Misuse("transparency percentage outside 0..100");
    project_->materials_.push_back(MaterialAttribute{std::move(name), surface, transparencyPc});
    return static_cast<UInt32>(project_->materials_.size());
}

UInt32 ProjectBuilder::AddTextureFile(std::string name, const std::filesystem::path& file) {
    png::Info info;
    std::string error;
    if (!png::ReadInfo(file, &info, &error)) throw Misuse("texture '" + name + "': " + error);
    TextureImage t;
    t.name = std::move(name);
    t.file = std::filesystem::absolute(file);
    t.width = info.width;
    t.height = info.height;
    t.hasAlpha = info.hasAlpha;
    project_->textures_.push_back(std::move(t));
    return static_cast<UInt32>(project_->textures_.size());
}

UInt32 ProjectBuilder::AddTexturePixels(std::string name, Int32 width, Int32 height,
                                        std::vector<UChar> rgba, bool hasAlpha) {
    if (width < 1 || height < 1 ||
        rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        throw Misuse("texture '" + name + "': pixels are not width x height x 4 bytes");
    TextureImage t;
    t.name = std::move(name);
    t.width = width;
    t.height = height;
    t.hasAlpha = hasAlpha;
    t.rgba = std::make_shared<const std::vector<UChar>>(std::move(rgba));
    project_->textures_.push_back(std::move(t));
    return static_cast<UInt32>(project_->textures_.size());
}

void ProjectBuilder::MarkTextureFault(UInt32 texture) {
    if (texture < 1 || texture > project_->textures_.size())
        throw Misuse("no texture " + std::to_string(texture));
    project_->textures_[texture - 1].faultPixels = true;
}

UInt32 ProjectBuilder::AddModelMaterial(std::string name, Rgb surface, double transparency,
                                        UInt32 texture) {
    if (texture > project_->textures_.size())
        throw Misuse("material '" + name + "': no texture " + std::to_string(texture));
    project_->modelMaterials_.push_back(
        ModelMaterial{std::move(name), surface, transparency, texture, false});
    return static_cast<UInt32>(project_->modelMaterials_.size());
}

void ProjectBuilder::MarkMaterialFault(UInt32 m) {
    if (m < 1 || m > project_->modelMaterials_.size())
        throw Misuse("no model material " + std::to_string(m));
    project_->modelMaterials_[m - 1].faultMaterial = true;
}

API_Guid ProjectBuilder::NewGuid() {
    UInt64 state = 0x56414E5441474546ull + (++guidCounter_);
    const UInt64 a = SplitMix(state), b = SplitMix(state);
    API_Guid g;
    g.time_low = static_cast<UInt32>(a >> 32);
    g.time_mid = static_cast<UInt16>(a >> 16);
    g.time_hi_and_version = static_cast<UInt16>((a & 0x0FFF) | 0x4000);
    g.clock_seq_hi_and_reserved = static_cast<UChar>(((b >> 56) & 0x3F) | 0x80);
    g.clock_seq_low = static_cast<UChar>(b >> 48);
    for (int i = 0; i < 6; ++i) g.node[i] = static_cast<UChar>(b >> (8 * (5 - i)));
    return g;
}

ElementBuilder& ProjectBuilder::AddElement(API_ElemTypeID type, UInt32 layer, API_Guid guid) {
    if (!ElemTypeName(type)) throw Misuse("not an element type: " + std::to_string(type));
    if (IsPartType(type))
        throw Misuse(std::string(ElemTypeName(type)) + " is a part of another element");
    if (layer < 1 || layer > project_->layers_.size())
        throw Misuse("no layer " + std::to_string(layer));
    elements_.push_back(std::make_unique<ElementBuilder>());
    ElementBuilder& e = *elements_.back();
    e.type_ = type;
    e.layer_ = layer;
    e.guid_ = guid == API_Guid{} ? NewGuid() : guid;
    e.shownIn3D_ = Is3DType(type);
    e.owner_ = this;
    return e;
}

std::shared_ptr<Project> ProjectBuilder::Build() {
    Project& p = *project_;
    p.elements_.reserve(elements_.size());
    std::unordered_map<API_Guid, int> seen;
    auto claim = [&](const API_Guid& g) {
        if (!seen.emplace(g, 0).second)
            throw Misuse("identifier used twice: " + GS::GuidToString(g));
    };
    for (auto& eb : elements_) {
        if (eb->shownIn3D_ && !Is3DType(eb->type_))
            throw Misuse(std::string("a ") + ElemTypeName(eb->type_) +
                         " element cannot be shown in 3D");
        if (!Is3DType(eb->type_) && !eb->components_.empty())
            throw Misuse(std::string("a ") + ElemTypeName(eb->type_) + " element has no 3D model");
        claim(eb->guid_);
        Element e;
        e.guid = eb->guid_;
        e.type = eb->type_;
        e.layer = eb->layer_;
        e.shownIn3D = eb->shownIn3D_;
        e.name = std::move(eb->name_);
        e.origin = eb->origin_;
        for (auto& cb : eb->components_) {
            Component c;
            c.modelType = cb->modelType_;
            c.guid = cb->guid_;
            c.partType = cb->partType_;
            if (c.guid != API_Guid{}) claim(c.guid);
            for (int pass = 0; pass < 2; ++pass) {
                for (auto& bb : cb->bodies_) {
                    if (bb->tessellated_ != (pass == 0)) continue;
                    auto arrays = std::make_shared<OwnedBodyArrays>();
                    arrays->positions = std::move(bb->positions_);
                    arrays->normals = std::move(bb->normals_);
                    arrays->uvs = std::move(bb->uvs_);
                    arrays->corners = std::move(bb->corners_);
                    arrays->convexStart = std::move(bb->convexStart_);
                    if (arrays->convexStart.empty()) arrays->convexStart.push_back(0);
                    arrays->polygons = std::move(bb->polygons_);
                    for (PolygonRec& r : arrays->polygons) {
                        if (r.material < 1 || r.material > p.modelMaterials_.size())
                            throw Misuse("polygon names model material " +
                                         std::to_string(r.material));
                        if (r.texture == BodyBuilder::kNoTexture)
                            r.texture = 0;
                        else if (r.texture == 0)
                            r.texture = p.modelMaterials_[r.material - 1].texture;
                    }
                    arrays->polygons.push_back(
                        PolygonRec{static_cast<UInt32>(arrays->convexStart.size() - 1), 0, 0});
                    Body b;
                    b.tessellated = bb->tessellated_;
                    arrays->ViewInto(b);
                    b.faultBody = bb->faultBody_;
                    b.polygonFaults = std::move(bb->polygonFaults_);
                    std::string error;
                    if (!ValidateBody(b, p.modelMaterials_.size(), p.textures_.size(), &error))
                        throw Misuse(error);
                    p.storage_.push_back(std::move(arrays));
                    c.bodies.push_back(std::move(b));
                    if (pass == 0) ++c.tessellatedCount;
                }
            }
            e.components.push_back(std::move(c));
        }
        p.elements_.push_back(std::move(e));
    }
    elements_.clear();
    p.Index();
    std::shared_ptr<Project> out = std::move(project_);
    project_.reset(new Project());
    return out;
}

}  // namespace vfsim
