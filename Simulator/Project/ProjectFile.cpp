#include "Project/ProjectFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "Project/Png.h"
#include "Project/ViewBlockJson.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vfsim {

using nlohmann::json;

namespace {

constexpr char kMagic[8] = {'V', 'F', 'G', 'E', 'O', '0', '0', '1'};
constexpr UInt32 kHeaderSize = 32;
constexpr UInt32 kEntrySize = 32;

// A load error with the place in the file where it was found.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw LoadError(where.empty() ? what : where + ": " + what);
}

// The largest file a project is read from: the project itself, its geometry file, a texture.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{4} << 30;

// Refuses what is not a regular file of a size that can be read (a device or a pipe may never
// end); `where` names it in the error. A missing file is left to the reader's own error.
void RequireReadableFile(const std::filesystem::path& path, const std::string& where) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) return;
    if (!std::filesystem::is_regular_file(st))
        Fail(where, "not a regular file (a folder, a device or a pipe is not opened)");
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileBytes) Fail(where, "larger than the 4 GiB a project's file may be");
}

const json* Member(const json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

const json& Required(const json& o, const char* key, const std::string& where) {
    const json* m = Member(o, key);
    if (!m) Fail(where, std::string("missing \"") + key + "\"");
    return *m;
}

std::string String(const json& v, const std::string& where) {
    if (!v.is_string()) Fail(where, "expected a text");
    return v.get<std::string>();
}

bool Bool(const json& v, const std::string& where) {
    if (!v.is_boolean()) Fail(where, "expected true or false");
    return v.get<bool>();
}

double Number(const json& v, const std::string& where) {
    if (!v.is_number()) Fail(where, "expected a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) Fail(where, "expected a finite number");
    return d;
}

UInt32 Index(const json& v, const std::string& where) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<Int64>() >= 0))
        Fail(where, "expected an index (0 or more)");
    const UInt64 u = v.get<UInt64>();
    if (u > 0xFFFFFFF0u) Fail(where, "index too large");
    return static_cast<UInt32>(u);
}

Rgb Colour(const json& v, const std::string& where) {
    if (!v.is_array() || v.size() != 3) Fail(where, "expected [red, green, blue]");
    Rgb c{Number(v[0], where), Number(v[1], where), Number(v[2], where)};
    for (double x : {c.r, c.g, c.b})
        if (x < 0.0 || x > 1.0) Fail(where, "colour components are 0..1");
    return c;
}

template <class Table>
UInt32 ByName(const Table& names, const json& v, const std::string& where, const char* what) {
    const std::string n = String(v, where);
    auto it = names.find(n);
    if (it == names.end()) Fail(where, std::string("no ") + what + " '" + n + "'");
    return it->second;
}

// The geometry side file, read whole into one 8-byte aligned buffer.
struct SideFile {
    std::unique_ptr<UInt64[]> words;  // not zeroed: the read fills it
    struct Entry {
        UInt64 offset;
        UInt32 vertices, normals, uvs, corners, convex, polygons;
    };
    std::vector<Entry> entries;

    const UChar* Bytes() const { return reinterpret_cast<const UChar*>(words.get()); }
};

UInt64 Pad8(UInt64 n) {
    return (n + 7) & ~UInt64{7};
}

template <class T>
T Read(const UChar* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::shared_ptr<SideFile> ReadSideFile(const std::filesystem::path& path) {
    const std::string where = path.string();
    RequireReadableFile(path, where);
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(where, "cannot open the geometry file");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < static_cast<std::streamoff>(kHeaderSize))
        Fail(where, "geometry file truncated (no header)");
    auto side = std::make_shared<SideFile>();
    const size_t words = (static_cast<size_t>(size) + 7) / 8;
    side->words = std::make_unique_for_overwrite<UInt64[]>(words);
    side->words[words - 1] = 0;  // the padding after the last byte
    if (!in.read(reinterpret_cast<char*>(side->words.get()), size))
        Fail(where, "cannot read the geometry file");
    const UChar* b = side->Bytes();
    if (std::memcmp(b, kMagic, 8) != 0) Fail(where, "not a geometry file (bad magic)");
    if (Read<UInt32>(b + 8) != kHeaderSize) Fail(where, "unsupported geometry file header");
    const UInt32 count = Read<UInt32>(b + 12);
    const UInt64 declared = Read<UInt64>(b + 16);
    const UInt64 table = Read<UInt64>(b + 24);
    if (declared != static_cast<UInt64>(size))
        Fail(where, "geometry file truncated or extended (" + std::to_string(size) +
                        " bytes, header says " + std::to_string(declared) + ")");
    if (table < kHeaderSize || table > declared || (declared - table) / kEntrySize < count)
        Fail(where, "geometry table outside the file");
    side->entries.reserve(count);
    for (UInt32 i = 0; i < count; ++i) {
        const UChar* e = b + table + UInt64{i} * kEntrySize;
        SideFile::Entry en{Read<UInt64>(e),      Read<UInt32>(e + 8),  Read<UInt32>(e + 12),
                           Read<UInt32>(e + 16), Read<UInt32>(e + 20), Read<UInt32>(e + 24),
                           Read<UInt32>(e + 28)};
        // All sizes are computed in 64 bits from 32-bit counts and cannot overflow.
        const UInt64 need = Pad8(UInt64{en.vertices} * 24) + Pad8(UInt64{en.normals} * 12) +
                            Pad8(UInt64{en.uvs} * 8) + Pad8(UInt64{en.corners} * 12) +
                            Pad8((UInt64{en.convex} + 1) * 4) +
                            Pad8((UInt64{en.polygons} + 1) * 12);
        if (en.offset % 8 != 0 || en.offset < kHeaderSize || en.offset > declared ||
            declared - en.offset < need)
            Fail(where, "body " + std::to_string(i) + " lies outside the file");
        side->entries.push_back(en);
    }
    return side;
}

Body SideBody(const SideFile& side, UInt32 i) {
    const SideFile::Entry& e = side.entries[i];
    const UChar* p = side.Bytes() + e.offset;
    Body b;
    b.positions = {reinterpret_cast<const double*>(p), size_t{e.vertices} * 3};
    p += Pad8(UInt64{e.vertices} * 24);
    b.normals = {reinterpret_cast<const float*>(p), size_t{e.normals} * 3};
    p += Pad8(UInt64{e.normals} * 12);
    b.uvs = {reinterpret_cast<const float*>(p), size_t{e.uvs} * 2};
    p += Pad8(UInt64{e.uvs} * 8);
    b.corners = {reinterpret_cast<const Corner*>(p), size_t{e.corners}};
    p += Pad8(UInt64{e.corners} * 12);
    b.convexStart = {reinterpret_cast<const UInt32*>(p), size_t{e.convex} + 1};
    p += Pad8((UInt64{e.convex} + 1) * 4);
    b.polygons = {reinterpret_cast<const PolygonRec*>(p), size_t{e.polygons} + 1};
    return b;
}

PolygonFault FaultKind(const json& v, const std::string& where) {
    const std::string s = String(v, where);
    if (s == "polygon") return PolygonFault::Polygon;
    if (s == "uv") return PolygonFault::TextureCoordinate;
    if (s == "material") return PolygonFault::Material;
    Fail(where, "unknown polygon fault '" + s + "' (polygon, uv, material)");
}

const char* FaultName(PolygonFault f) {
    switch (f) {
        case PolygonFault::Polygon:
            return "polygon";
        case PolygonFault::TextureCoordinate:
            return "uv";
        case PolygonFault::Material:
            return "material";
    }
    return "polygon";
}

}  // namespace

struct ProjectLoader {
    static std::shared_ptr<Project> NewProject() { return std::shared_ptr<Project>(new Project()); }

    std::filesystem::path file;
    std::filesystem::path dir;
    Project& p;
    std::map<std::string, UInt32> layers, textures, modelMaterials;
    std::shared_ptr<SideFile> side;

    Corner ParseCorner(const json& c, const std::string& where) {
        if (c.is_number()) {
            const UInt32 i = Index(c, where);
            return Corner{i, i, i};
        }
        if (c.is_array() && (c.size() == 2 || c.size() == 3))
            return Corner{Index(c[0], where), Index(c[1], where),
                          c.size() == 3 ? Index(c[2], where) : 0};
        Fail(where, "a corner is an index, [vertex, normal] or [vertex, normal, uv]");
    }

    UInt32 Texture(const json& v, const std::string& where) {
        if (v.is_null()) return 0;
        return ByName(textures, v, where, "texture");
    }

    void Floats(const json& a, std::vector<float>* out, const std::string& where) {
        if (!a.is_array()) Fail(where, "expected an array of numbers");
        out->reserve(a.size());
        for (const json& x : a) out->push_back(static_cast<float>(Number(x, where)));
    }

    // A body whose arrays are in the project file itself.
    void ParseInlineArrays(const json& j, const std::string& where, Body& b,
                           std::shared_ptr<const void>* owner) {
        auto a = std::make_shared<OwnedBodyArrays>();
        const json& v = Required(j, "vertices", where);
        if (!v.is_array()) Fail(where + ".vertices", "expected an array of numbers");
        a->positions.reserve(v.size());
        for (const json& x : v) a->positions.push_back(Number(x, where + ".vertices"));
        Floats(Required(j, "normals", where), &a->normals, where + ".normals");
        if (const json* uv = Member(j, "uvs")) Floats(*uv, &a->uvs, where + ".uvs");
        const json* bodyMaterial = Member(j, "material");
        const json* bodyTexture = Member(j, "texture");
        const json& polys = Required(j, "polygons", where);
        if (!polys.is_array()) Fail(where + ".polygons", "expected an array");
        a->convexStart.push_back(0);
        for (size_t pi = 0; pi < polys.size(); ++pi) {
            const json& pj = polys[pi];
            const std::string pw = where + ".polygons[" + std::to_string(pi) + "]";
            if (!pj.is_object()) Fail(pw, "a polygon is an object");
            const json* m = Member(pj, "material");
            if (!m) m = bodyMaterial;
            if (!m) Fail(pw, "no material (neither the polygon's nor the body's)");
            PolygonRec r;
            r.firstConvex = static_cast<UInt32>(a->convexStart.size() - 1);
            r.material = ByName(modelMaterials, *m, pw + ".material", "model material");
            if (const json* t = Member(pj, "texture"))
                r.texture = Texture(*t, pw + ".texture");
            else if (bodyTexture)
                r.texture = Texture(*bodyTexture, where + ".texture");
            else
                r.texture = p.modelMaterials_[r.material - 1].texture;
            a->polygons.push_back(r);
            auto part = [&](const json& cs, const std::string& w) {
                if (!cs.is_array()) Fail(w, "expected an array of corners");
                for (const json& c : cs) a->corners.push_back(ParseCorner(c, w));
                a->convexStart.push_back(static_cast<UInt32>(a->corners.size()));
            };
            if (const json* cs = Member(pj, "corners"))
                part(*cs, pw + ".corners");
            else if (const json* cv = Member(pj, "convex")) {
                if (!cv->is_array()) Fail(pw + ".convex", "expected an array of convex parts");
                for (size_t k = 0; k < cv->size(); ++k)
                    part((*cv)[k], pw + ".convex[" + std::to_string(k) + "]");
            } else
                Fail(pw, "missing \"corners\" or \"convex\"");
            if (const json* f = Member(pj, "fault"))
                b.polygonFaults.push_back({static_cast<UInt32>(pi), FaultKind(*f, pw + ".fault")});
        }
        a->polygons.push_back(PolygonRec{static_cast<UInt32>(a->convexStart.size() - 1), 0, 0});
        a->ViewInto(b);
        *owner = std::move(a);
    }

    Body ParseBody(const json& j, const std::string& where, std::shared_ptr<const void>* owner) {
        if (!j.is_object()) Fail(where, "a body is an object");
        bool tessellated = true;
        if (const json* k = Member(j, "kind")) {
            const std::string s = String(*k, where + ".kind");
            if (s == "mesh")
                tessellated = false;
            else if (s != "tessellated")
                Fail(where + ".kind", "expected \"tessellated\" or \"mesh\"");
        }
        Body b;
        if (const json* g = Member(j, "geometry")) {
            if (!side)
                Fail(where,
                     "a body in the geometry file, but the project names no \"geometryFile\"");
            const UInt32 i = Index(*g, where + ".geometry");
            if (i >= side->entries.size())
                Fail(where, "no body " + std::to_string(i) + " in the geometry file");
            b = SideBody(*side, i);
        } else {
            ParseInlineArrays(j, where, b, owner);
        }
        b.tessellated = tessellated;
        if (const json* f = Member(j, "fault")) {
            if (String(*f, where + ".fault") != "body")
                Fail(where + ".fault", "a body's fault is \"body\"");
            b.faultBody = true;
        }
        if (const json* pf = Member(j, "polygonFaults")) {
            if (!pf->is_array()) Fail(where + ".polygonFaults", "expected [[polygon, fault], ...]");
            for (const json& f : *pf) {
                if (!f.is_array() || f.size() != 2)
                    Fail(where + ".polygonFaults", "expected [polygon, fault]");
                b.polygonFaults.push_back({Index(f[0], where + ".polygonFaults"),
                                           FaultKind(f[1], where + ".polygonFaults")});
            }
        }
        std::sort(b.polygonFaults.begin(), b.polygonFaults.end());
        b.polygonFaults.erase(
            std::unique(b.polygonFaults.begin(), b.polygonFaults.end(),
                        [](const auto& x, const auto& y) { return x.first == y.first; }),
            b.polygonFaults.end());
        std::string error;
        if (!ValidateBody(b, p.modelMaterials_.size(), p.textures_.size(), &error))
            Fail(where, error);
        return b;
    }

    template <class F>
    void Each(const json& root, const char* key, F&& f) {
        const json* a = Member(root, key);
        if (!a) return;
        if (!a->is_array()) Fail(key, "expected an array");
        for (size_t i = 0; i < a->size(); ++i) {
            const std::string where = std::string(key) + "[" + std::to_string(i) + "]";
            if (!(*a)[i].is_object()) Fail(where, "expected an object");
            f((*a)[i], where);
        }
    }

    void Unique(std::map<std::string, UInt32>& names, const std::string& name, UInt32 index,
                const std::string& where) {
        if (name.empty()) Fail(where, "empty name");
        if (!names.emplace(name, index).second) Fail(where, "name '" + name + "' used twice");
    }

    API_Guid Guid(const json& v, const std::string& where) {
        const std::string s = String(v, where);
        const API_Guid g = GS::StringToGuid(s);
        if (g == API_Guid{}) Fail(where, "not an identifier: '" + s + "'");
        return g;
    }

    // One function per section of the file, in the order the file is read.
    void Load(const json& root) {
        LoadHeader(root);
        LoadWindows(root);
        LoadView(root);
        LoadGeometryFile(root);
        LoadLayers(root);
        LoadMaterials(root);
        LoadTextures(root);
        LoadModelMaterials(root);
        LoadElements(root);
        p.file_ = file;
        p.Index();
    }

    void LoadHeader(const json& root) {
        if (!root.is_object()) Fail("", "a project file is a JSON object");
        const json* fmt = Member(root, "format");
        if (!fmt || !fmt->is_string() || fmt->get<std::string>() != "vfsim-project")
            Fail("", "not a project file (\"format\": \"vfsim-project\" missing)");
        const json* ver = Member(root, "version");
        if (!ver || !ver->is_number_integer() || ver->get<Int64>() != 1)
            Fail("version", "unsupported version (expected 1)");
        if (const json* pj = Member(root, "project")) {
            if (const json* n = Member(*pj, "name")) p.name_ = String(*n, "project.name");
            p.untitled_ = p.name_.empty();
            if (const json* u = Member(*pj, "untitled")) p.untitled_ = Bool(*u, "project.untitled");
        }
    }

    void LoadWindows(const json& root) {
        if (const json* w = Member(root, "windows")) {
            if (const json* d = Member(*w, "3d")) p.window3D_ = String(*d, "windows.3d");
            if (const json* d = Member(*w, "plan")) p.planWindow_ = String(*d, "windows.plan");
        }
    }

    void LoadView(const json& root) {
        if (const json* v = Member(root, "view")) p.view_ = ParseViewBlock(*v, dir);
    }

    void LoadGeometryFile(const json& root) {
        if (const json* g = Member(root, "geometryFile")) {
            const std::filesystem::path gp = dir / String(*g, "geometryFile");
            side = ReadSideFile(gp);
            p.storage_.push_back(side);
        }
    }

    void LoadLayers(const json& root) {
        Each(root, "layers", [&](const json& j, const std::string& w) {
            Layer l;
            l.name = String(Required(j, "name", w), w + ".name");
            if (const json* v = Member(j, "visible")) l.visible = Bool(*v, w + ".visible");
            if (const json* v = Member(j, "locked")) l.locked = Bool(*v, w + ".locked");
            p.layers_.push_back(l);
            Unique(layers, l.name, static_cast<UInt32>(p.layers_.size()), w);
        });
    }

    void LoadMaterials(const json& root) {
        std::map<std::string, UInt32> attrNames;
        Each(root, "materials", [&](const json& j, const std::string& w) {
            MaterialAttribute m;
            m.name = String(Required(j, "name", w), w + ".name");
            m.surface = Colour(Required(j, "surface", w), w + ".surface");
            if (const json* t = Member(j, "transparency")) {
                if (!t->is_number_integer() || t->get<Int64>() < 0 || t->get<Int64>() > 100)
                    Fail(w + ".transparency", "a percentage 0..100");
                m.transparencyPc = static_cast<Int16>(t->get<Int64>());
            }
            p.materials_.push_back(m);
            Unique(attrNames, m.name, static_cast<UInt32>(p.materials_.size()), w);
        });
    }

    void LoadTextures(const json& root) {
        Each(root, "textures", [&](const json& j, const std::string& w) {
            TextureImage t;
            t.name = String(Required(j, "name", w), w + ".name");
            t.file = std::filesystem::absolute(dir / String(Required(j, "file", w), w + ".file"));
            RequireReadableFile(t.file, w + ".file");
            png::Info info;
            std::string error;
            if (!png::ReadInfo(t.file, &info, &error)) Fail(w, error);
            t.width = info.width;
            t.height = info.height;
            t.hasAlpha = info.hasAlpha;
            if (const json* f = Member(j, "fault")) {
                if (String(*f, w + ".fault") != "pixels")
                    Fail(w + ".fault", "a texture's fault is \"pixels\"");
                t.faultPixels = true;
            }
            p.textures_.push_back(t);
            Unique(textures, t.name, static_cast<UInt32>(p.textures_.size()), w);
        });
    }

    void LoadModelMaterials(const json& root) {
        Each(root, "modelMaterials", [&](const json& j, const std::string& w) {
            ModelMaterial m;
            m.name = String(Required(j, "name", w), w + ".name");
            m.surface = Colour(Required(j, "surface", w), w + ".surface");
            if (const json* t = Member(j, "transparency")) {
                m.transparency = Number(*t, w + ".transparency");
                if (m.transparency < 0.0 || m.transparency > 1.0)
                    Fail(w + ".transparency", "0 (opaque) .. 1 (clear)");
            }
            if (const json* t = Member(j, "texture")) m.texture = Texture(*t, w + ".texture");
            if (const json* f = Member(j, "fault")) {
                if (String(*f, w + ".fault") != "material")
                    Fail(w + ".fault", "a material's fault is \"material\"");
                m.faultMaterial = true;
            }
            p.modelMaterials_.push_back(m);
            Unique(modelMaterials, m.name, static_cast<UInt32>(p.modelMaterials_.size()), w);
        });
    }

    using Claim = std::function<void(const API_Guid&, const std::string&)>;

    Component ParseComponent(const json& cj, const std::string& cw, const Claim& claim) {
        Component c;
        const json& ct = Required(cj, "type", cw);
        if (ct.is_string()) {
            auto code = ModelTypeFromName(ct.get<std::string>());
            if (!code)
                Fail(cw + ".type", "unknown model element type '" + ct.get<std::string>() + "'");
            c.modelType = *code;
        } else if (ct.is_number_integer() && ct.get<Int64>() > 0 && ct.get<Int64>() < 0x10000) {
            c.modelType = static_cast<Int32>(ct.get<Int64>());
        } else
            Fail(cw + ".type", "a model element type is a name or a code 1..65535");
        const json* pt = Member(cj, "partType");
        const json* pg = Member(cj, "guid");
        if ((pt == nullptr) != (pg == nullptr))
            Fail(cw, "a part has both \"partType\" and \"guid\"");
        if (pt) {
            auto ptype = ElemTypeFromName(String(*pt, cw + ".partType"));
            if (!ptype || !IsPartType(*ptype))
                Fail(cw + ".partType", "not a part type: " + pt->dump());
            c.partType = *ptype;
            c.guid = Guid(*pg, cw + ".guid");
            claim(c.guid, cw);
        }
        const json* bs = Member(cj, "bodies");
        if (bs && !bs->is_array()) Fail(cw + ".bodies", "expected an array");
        std::vector<Body> mesh;
        for (size_t bi = 0; bs && bi < bs->size(); ++bi) {
            std::shared_ptr<const void> owner;
            Body b = ParseBody((*bs)[bi], cw + ".bodies[" + std::to_string(bi) + "]", &owner);
            if (owner) p.storage_.push_back(std::move(owner));
            if (b.tessellated)
                c.bodies.push_back(std::move(b));
            else
                mesh.push_back(std::move(b));
        }
        c.tessellatedCount = static_cast<UInt32>(c.bodies.size());
        for (Body& b : mesh) c.bodies.push_back(std::move(b));
        return c;
    }

    void LoadElements(const json& root) {
        std::unordered_map<API_Guid, std::string> seen;
        auto claim = [&](const API_Guid& g, const std::string& w) {
            auto [it, added] = seen.emplace(g, w);
            if (!added) Fail(w, "identifier already used at " + it->second);
        };
        const json* els = Member(root, "elements");
        if (els && !els->is_array()) Fail("elements", "expected an array");
        if (els) p.elements_.reserve(els->size());
        Each(root, "elements", [&](const json& j, const std::string& w) {
            Element e;
            e.guid = Guid(Required(j, "guid", w), w + ".guid");
            claim(e.guid, w);
            const json& t = Required(j, "type", w);
            std::optional<API_ElemTypeID> type;
            if (t.is_string())
                type = ElemTypeFromName(t.get<std::string>());
            else if (t.is_number_integer() &&
                     ElemTypeName(static_cast<API_ElemTypeID>(t.get<Int64>())))
                type = static_cast<API_ElemTypeID>(t.get<Int64>());
            if (!type) Fail(w + ".type", "unknown element type " + t.dump());
            if (IsPartType(*type))
                Fail(w + ".type",
                     std::string(ElemTypeName(*type)) + " is a part of another element");
            e.type = *type;
            e.layer = ByName(layers, Required(j, "layer", w), w + ".layer", "layer");
            e.shownIn3D = Is3DType(e.type);
            if (const json* s = Member(j, "shownIn3D")) {
                e.shownIn3D = Bool(*s, w + ".shownIn3D");
                if (e.shownIn3D && !Is3DType(e.type))
                    Fail(w + ".shownIn3D", std::string("a ") + ElemTypeName(e.type) +
                                               " element cannot be shown in 3D");
            }
            if (const json* n = Member(j, "name")) e.name = String(*n, w + ".name");
            if (const json* o = Member(j, "origin")) {
                if (!o->is_array() || o->size() != 3) Fail(w + ".origin", "expected [x, y, z]");
                e.origin = {Number((*o)[0], w + ".origin"), Number((*o)[1], w + ".origin"),
                            Number((*o)[2], w + ".origin")};
            }
            if (const json* cs = Member(j, "components")) {
                if (!cs->is_array()) Fail(w + ".components", "expected an array");
                if (!cs->empty() && !Is3DType(e.type))
                    Fail(w + ".components",
                         std::string("a ") + ElemTypeName(e.type) + " element has no 3D model");
                for (size_t ci = 0; ci < cs->size(); ++ci) {
                    const json& cj = (*cs)[ci];
                    const std::string cw = w + ".components[" + std::to_string(ci) + "]";
                    if (!cj.is_object()) Fail(cw, "expected an object");
                    e.components.push_back(ParseComponent(cj, cw, claim));
                }
            }
            p.elements_.push_back(std::move(e));
        });
    }
};

std::shared_ptr<Project> LoadProject(const std::filesystem::path& file, std::string* error) {
    const std::filesystem::path abs = std::filesystem::absolute(file);
    try {
        RequireReadableFile(abs, "");
        std::ifstream in(abs, std::ios::binary);
        if (!in) throw LoadError("cannot open the file");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        json root;
        try {
            root = json::parse(text);
        } catch (const json::parse_error& e) {
            throw LoadError(std::string("not valid JSON (") + e.what() + ")");
        }
        text = std::string();
        std::shared_ptr<Project> p = ProjectLoader::NewProject();
        {
            ProjectLoader loader{abs, abs.parent_path(), *p, {}, {}, {}, {}};
            loader.Load(root);
        }
        // The parsed document is many small blocks; give them back to the system rather than
        // keep a big project's document-sized heap for the rest of the session.
        root = json();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        return p;
    } catch (const std::exception& e) {
        if (error) *error = file.string() + ": " + e.what();
        return nullptr;
    }
}

// ---- Saving ---------------------------------------------------------------------------------

namespace {

// A float written as the shortest decimal that reads back as the same float.
double ShortFloat(float f) {
    char buf[32];
    for (int prec = 6; prec <= 9; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, static_cast<double>(f));
        if (std::strtof(buf, nullptr) == f) break;
    }
    return std::strtod(buf, nullptr);
}

json NameOrNumber(const char* name, Int32 value) {
    return name ? json(name) : json(value);
}

struct Writer {
    std::vector<UChar> bytes;

    void Put(const void* p, size_t n) {
        const auto* b = static_cast<const UChar*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Align() {
        while (bytes.size() % 8 != 0) bytes.push_back(0);
    }
};

}  // namespace

namespace {

// One function per section of the file, in the order the file lists them.
struct ProjectSaver {
    const Project& project;
    const SaveOptions& options;
    std::filesystem::path dir;
    std::string stem;
    Writer geo;
    std::vector<std::array<UInt32, 8>> table;  // offset low/high, then six counts

    json TextureName(UInt32 t) const {
        return t == 0 ? json(nullptr) : json(project.Textures()[t - 1].name);
    }

    void SaveHeader(json& root) const {
        root["format"] = "vfsim-project";
        root["version"] = 1;
        root["project"] = {{"name", project.Name()}, {"untitled", project.Untitled()}};
    }

    void SaveWindows(json& root) const {
        root["windows"] = {{"3d", project.Window3DName()}, {"plan", project.PlanWindowName()}};
    }

    void SaveView(json& root) const { root["view"] = ViewBlockToJson(project.View(), dir); }

    void SaveLayers(json& root) const {
        json layers = json::array();
        for (const Layer& l : project.Layers())
            layers.push_back({{"name", l.name}, {"visible", l.visible}, {"locked", l.locked}});
        root["layers"] = layers;
    }

    void SaveMaterials(json& root) const {
        json mats = json::array();
        for (const MaterialAttribute& m : project.Materials())
            mats.push_back({{"name", m.name},
                            {"surface", {m.surface.r, m.surface.g, m.surface.b}},
                            {"transparency", m.transparencyPc}});
        root["materials"] = mats;
    }

    void SaveTextures(json& root) const {
        json texs = json::array();
        for (const TextureImage& t : project.Textures()) {
            std::filesystem::path src = t.file;
            if (t.rgba) {
                std::filesystem::create_directories(dir / stem);
                src = dir / stem / (t.name + ".png");
                std::vector<UChar> px;
                const UChar* data = t.rgba->data();
                int channels = 4;
                if (!t.hasAlpha) {
                    px.reserve(t.rgba->size() / 4 * 3);
                    for (size_t i = 0; i < t.rgba->size(); i += 4)
                        px.insert(px.end(), {data[i], data[i + 1], data[i + 2]});
                    data = px.data();
                    channels = 3;
                }
                std::string e;
                if (!png::Write(src, t.width, t.height, channels, data, &e))
                    throw std::runtime_error(e);
            }
            json tj = {{"name", t.name},
                       {"file", std::filesystem::relative(src, dir).generic_string()}};
            if (t.faultPixels) tj["fault"] = "pixels";
            texs.push_back(tj);
        }
        root["textures"] = texs;
    }

    void SaveModelMaterials(json& root) const {
        json mms = json::array();
        for (const ModelMaterial& m : project.ModelMaterials()) {
            json mj = {{"name", m.name},
                       {"surface", {m.surface.r, m.surface.g, m.surface.b}},
                       {"transparency", m.transparency}};
            if (m.texture) mj["texture"] = TextureName(m.texture);
            if (m.faultMaterial) mj["fault"] = "material";
            mms.push_back(mj);
        }
        root["modelMaterials"] = mms;
    }

    // The body's arrays in the side file; the body names its entry.
    void BodyToSideFile(const Body& b, json& bj) {
        geo.Align();
        const UInt64 off = geo.bytes.size();
        geo.Put(b.positions.data(), b.positions.size_bytes());
        geo.Align();
        geo.Put(b.normals.data(), b.normals.size_bytes());
        geo.Align();
        geo.Put(b.uvs.data(), b.uvs.size_bytes());
        geo.Align();
        geo.Put(b.corners.data(), b.corners.size_bytes());
        geo.Align();
        geo.Put(b.convexStart.data(), b.convexStart.size_bytes());
        geo.Align();
        geo.Put(b.polygons.data(), b.polygons.size_bytes());
        geo.Align();
        table.push_back({static_cast<UInt32>(off), static_cast<UInt32>(off >> 32), b.VertexCount(),
                         static_cast<UInt32>(b.normals.size() / 3),
                         static_cast<UInt32>(b.uvs.size() / 2),
                         static_cast<UInt32>(b.corners.size()), b.ConvexCount(), b.PolygonCount()});
        bj["geometry"] = table.size() - 1;
    }

    // The body's arrays in the project file itself.
    void BodyInline(const Body& b, json& bj) const {
        json v = json::array(), n = json::array(), t = json::array();
        for (double x : b.positions) v.push_back(x);
        for (float x : b.normals) n.push_back(ShortFloat(x));
        for (float x : b.uvs) t.push_back(ShortFloat(x));
        bj["vertices"] = std::move(v);
        bj["normals"] = std::move(n);
        if (!b.uvs.empty()) bj["uvs"] = std::move(t);
        // The most common appearance goes to the body; polygons name what differs.
        std::map<std::pair<UInt32, UInt32>, size_t> freq;
        for (UInt32 q = 0; q < b.PolygonCount(); ++q)
            ++freq[{b.polygons[q].material, b.polygons[q].texture}];
        std::pair<UInt32, UInt32> common{0, 0};
        size_t best = 0;
        for (auto& [k, c] : freq)
            if (c > best) best = c, common = k;
        if (common.first) {
            bj["material"] = project.ModelMaterials()[common.first - 1].name;
            bj["texture"] = TextureName(common.second);
        }
        const bool hasUv = !b.uvs.empty();
        auto corner = [&](const Corner& c) {
            if (c.vertex == c.normal && (!hasUv || c.uv == c.vertex)) return json(c.vertex);
            if (!hasUv) return json::array({c.vertex, c.normal});
            return json::array({c.vertex, c.normal, c.uv});
        };
        json polys = json::array();
        for (UInt32 q = 0; q < b.PolygonCount(); ++q) {
            const PolygonRec& r = b.polygons[q];
            json pj = json::object();
            if (r.material != common.first)
                pj["material"] = project.ModelMaterials()[r.material - 1].name;
            if (r.material != common.first || r.texture != common.second)
                pj["texture"] = TextureName(r.texture);
            json parts = json::array();
            for (UInt32 k = r.firstConvex; k < b.polygons[q + 1].firstConvex; ++k) {
                json cs = json::array();
                for (UInt32 i = b.convexStart[k]; i < b.convexStart[k + 1]; ++i)
                    cs.push_back(corner(b.corners[i]));
                parts.push_back(std::move(cs));
            }
            if (parts.size() == 1)
                pj["corners"] = std::move(parts[0]);
            else
                pj["convex"] = std::move(parts);
            polys.push_back(std::move(pj));
        }
        bj["polygons"] = std::move(polys);
    }

    json BodyJson(const Body& b) {
        json bj;
        bj["kind"] = b.tessellated ? "tessellated" : "mesh";
        if (options.geometrySideFile)
            BodyToSideFile(b, bj);
        else
            BodyInline(b, bj);
        if (b.faultBody) bj["fault"] = "body";
        if (!b.polygonFaults.empty()) {
            json pf = json::array();
            for (auto& [q, f] : b.polygonFaults) pf.push_back(json::array({q, FaultName(f)}));
            bj["polygonFaults"] = std::move(pf);
        }
        return bj;
    }

    json ComponentJson(const Component& c) {
        json cj;
        cj["type"] = NameOrNumber(ModelTypeName(c.modelType), c.modelType);
        if (c.partType != API_ZombieElemID) {
            cj["partType"] = ElemTypeName(c.partType);
            cj["guid"] = GS::GuidToString(c.guid);
        }
        json bs = json::array();
        for (const Body& b : c.bodies) bs.push_back(BodyJson(b));
        cj["bodies"] = std::move(bs);
        return cj;
    }

    void SaveElements(json& root) {
        json els = json::array();
        for (const Element& e : project.Elements()) {
            json ej;
            ej["guid"] = GS::GuidToString(e.guid);
            ej["type"] = NameOrNumber(ElemTypeName(e.type), e.type);
            ej["layer"] = project.Layers()[e.layer - 1].name;
            ej["shownIn3D"] = e.shownIn3D;
            if (!e.name.empty()) ej["name"] = e.name;
            if (e.origin != Vec3{0.0, 0.0, 0.0})
                ej["origin"] = {e.origin[0], e.origin[1], e.origin[2]};
            if (!e.components.empty()) {
                json cs = json::array();
                for (const Component& c : e.components) cs.push_back(ComponentJson(c));
                ej["components"] = std::move(cs);
            }
            els.push_back(std::move(ej));
        }
        SaveGeometryFile(root);
        root["elements"] = std::move(els);
    }

    // After the bodies, which fill it.
    void SaveGeometryFile(json& root) {
        if (options.geometrySideFile) {
            const std::filesystem::path gp = dir / (stem + ".vfgeo");
            geo.Align();
            const UInt64 tableOffset = geo.bytes.size();
            for (auto& t : table) geo.Put(t.data(), sizeof(UInt32) * t.size());
            const UInt64 size = geo.bytes.size();
            const UInt32 count = static_cast<UInt32>(table.size());
            std::memcpy(geo.bytes.data(), kMagic, 8);
            std::memcpy(geo.bytes.data() + 8, &kHeaderSize, 4);
            std::memcpy(geo.bytes.data() + 12, &count, 4);
            std::memcpy(geo.bytes.data() + 16, &size, 8);
            std::memcpy(geo.bytes.data() + 24, &tableOffset, 8);
            std::ofstream out(gp, std::ios::binary | std::ios::trunc);
            if (!out.write(reinterpret_cast<const char*>(geo.bytes.data()),
                           static_cast<std::streamsize>(size)))
                throw std::runtime_error("cannot write " + gp.string());
            root["geometryFile"] = gp.filename().string();
        }
    }
};

}  // namespace

bool SaveProject(const Project& project, const std::filesystem::path& file,
                 const SaveOptions& options, std::string* error) {
    try {
        const std::filesystem::path abs = std::filesystem::absolute(file);
        ProjectSaver saver{project, options, abs.parent_path(), abs.stem().string(), {}, {}};
        if (options.geometrySideFile) saver.geo.bytes.resize(kHeaderSize, 0);
        json root;
        saver.SaveHeader(root);
        saver.SaveWindows(root);
        saver.SaveView(root);
        saver.SaveLayers(root);
        saver.SaveMaterials(root);
        saver.SaveTextures(root);
        saver.SaveModelMaterials(root);
        saver.SaveElements(root);
        std::ofstream out(abs, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + abs.string());
        out << root.dump(options.pretty ? 1 : -1) << '\n';
        if (!out) throw std::runtime_error("cannot write " + abs.string());
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace vfsim
