#include "Project/ViewBlockJson.h"

#include <cmath>
#include <stdexcept>

namespace vfsim {

namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

double Num(const json& v, const std::string& where) {
    if (!v.is_number()) Fail(where, "expected a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) Fail(where, "not a finite number");
    return d;
}

Int16 Short(const json& v, const std::string& where, int lo) {
    if (!v.is_number_integer()) Fail(where, "expected an integer");
    const long long n = v.get<long long>();
    if (n < lo || n > 32767) Fail(where, "out of range");
    return static_cast<Int16>(n);
}

bool Flag(const json& v, const std::string& where) {
    if (!v.is_boolean()) Fail(where, "expected true or false");
    return v.get<bool>();
}

std::vector<double> Nums(const json& v, size_t n, const std::string& where) {
    if (!v.is_array() || v.size() != n) Fail(where, "expected " + std::to_string(n) + " numbers");
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) out.push_back(Num(v[i], where));
    return out;
}

API_RGBColor Colour(const json& v, const std::string& where) {
    const auto c = Nums(v, 3, where);
    for (double x : c)
        if (x < 0.0 || x > 1.0) Fail(where, "channels are 0..1");
    return {c[0], c[1], c[2]};
}

API_Rect Rect(const json& v, const std::string& where) {
    if (!v.is_array() || v.size() != 4) Fail(where, "expected [top, left, bottom, right]");
    return {Short(v[0], where, -32768), Short(v[1], where, -32768), Short(v[2], where, -32768),
            Short(v[3], where, -32768)};
}

const json* Get(const json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

ZoomBlock Zoom(const json& v, const std::string& where) {
    const auto z = Nums(v, 4, where);
    if (z[0] <= 0.0 || z[1] <= 0.0) Fail(where, "the scale pair must be positive");
    return {z[0], z[1], z[2], z[3]};
}

Projection ProjectionOf(const json& j, const std::string& w) {
    if (!j.is_object()) Fail(w, "expected an object");
    bool persp = true;
    if (const json* p = Get(j, "perspective")) persp = Flag(*p, w + ".perspective");
    const json* c = Get(j, "camera");
    const json* t = Get(j, "target");
    if (!c || !t) Fail(w, "camera and target are required");
    const auto cam = Nums(*c, 3, w + ".camera"), tgt = Nums(*t, 3, w + ".target");
    if (cam == tgt) Fail(w, "camera and target coincide");
    double cone = 60.0, roll = 0.0;
    if (const json* v = Get(j, "viewCone")) cone = Num(*v, w + ".viewCone");
    if (const json* v = Get(j, "roll")) roll = Num(*v, w + ".roll");
    if (cone <= 0.0 || cone >= 180.0) Fail(w + ".viewCone", "must lie between 0 and 180 degrees");
    return MakeProjection(persp, cam.data(), tgt.data(), cone * M_PI / 180.0, roll * M_PI / 180.0);
}

RenderImageSet Render(const json& j, const std::string& w, const std::filesystem::path& dir) {
    if (!j.is_object()) Fail(w, "expected an object");
    RenderImageSet r = DefaultRenderImage();
    API_RendImage& i = r.image;
    if (const json* v = Get(j, "name")) {
        if (!v->is_string() || v->get<std::string>().empty()) Fail(w + ".name", "expected a name");
        r.name = v->get<std::string>();
    }
    if (const json* v = Get(j, "size")) {
        if (!v->is_array() || v->size() != 2) Fail(w + ".size", "expected [width, height]");
        i.hSize = Short((*v)[0], w + ".size", 0);
        i.vSize = Short((*v)[1], w + ".size", 0);
    }
    if (const json* v = Get(j, "resolution")) i.outResolution = Short(*v, w + ".resolution", 1);
    if (const json* v = Get(j, "proportional")) i.proportional = Flag(*v, w + ".proportional");
    if (const json* v = Get(j, "scaleType")) i.scaleType = Short(*v, w + ".scaleType", 0);
    if (const json* v = Get(j, "bkgScaleType")) i.bkgScaleType = Short(*v, w + ".bkgScaleType", 0);
    if (const json* v = Get(j, "partialRendering"))
        i.partialRendering = Flag(*v, w + ".partialRendering");
    if (const json* v = Get(j, "partialRect")) i.partialRect = Rect(*v, w + ".partialRect");
    if (const json* v = Get(j, "bkgPict")) i.bkgPict = Flag(*v, w + ".bkgPict");
    if (const json* v = Get(j, "sky")) i.bkgSkyRGB = Colour(*v, w + ".sky");
    if (const json* v = Get(j, "earth")) i.bkgEarthRGB = Colour(*v, w + ".earth");
    if (const json* v = Get(j, "bkgPictRect")) i.bkgPictRect = Rect(*v, w + ".bkgPictRect");
    if (const json* v = Get(j, "bkgResolution"))
        i.bkgResolution = Short(*v, w + ".bkgResolution", 1);
    if (const json* v = Get(j, "bkgPicture"); v && !v->is_null()) {
        if (!v->is_string() || v->get<std::string>().empty())
            Fail(w + ".bkgPicture", "expected a file name or null");
        r.backgroundPicture = (dir / v->get<std::string>()).lexically_normal().string();
    }
    return r;
}

void Window(const json& j, ViewBlock& v) {
    if (!j.is_object()) Fail("view.window", "expected an object");
    if (const json* s = Get(j, "size")) {
        if (!s->is_array() || s->size() != 2) Fail("view.window.size", "expected [width, height]");
        v.window.hSize = Short((*s)[0], "view.window.size", 1);
        v.window.vSize = Short((*s)[1], "view.window.size", 1);
        v.hasWindow = true;
    }
    if (const json* z = Get(j, "zoom")) {
        v.window.zoom = Zoom(*z, "view.window.zoom");
        v.hasZoom = true;
    }
}

void Style(const json& j, ViewBlock& v) {
    if (!j.is_object()) Fail("view.style", "expected an object");
    if (const json* n = Get(j, "name")) {
        if (!n->is_string()) Fail("view.style.name", "expected a text");
        v.style.name = n->get<std::string>();
    }
    if (const json* e = Get(j, "engine")) {
        if (!e->is_number_integer() || (e->get<int>() != 0 && e->get<int>() != 1))
            Fail("view.style.engine", "0 (vectorial) or 1 (OpenGL)");
        v.style.engine = e->get<int>();
    }
    if (const json* c = Get(j, "contours")) v.style.contours = Flag(*c, "view.style.contours");
}

template <class F>
void Each(const json& j, const char* key, F&& f) {
    const json* a = Get(j, key);
    if (!a) return;
    if (!a->is_array()) Fail(std::string("view.") + key, "expected an array");
    for (size_t i = 0; i < a->size(); ++i)
        f((*a)[i], std::string("view.") + key + "[" + std::to_string(i) + "]");
}

}  // namespace

ViewBlock ParseViewBlock(const json& j, const std::filesystem::path& dir) {
    if (!j.is_object()) Fail("view", "expected an object");
    ViewBlock v = DefaultViewBlock();
    if (const json* w = Get(j, "window")) Window(*w, v);
    if (const json* p = Get(j, "projection")) {
        v.projection = ProjectionOf(*p, "view.projection");
        v.hasProjection = true;
    }
    if (const json* s = Get(j, "style")) Style(*s, v);
    if (const json* r = Get(j, "render")) v.render = Render(*r, "view.render", dir);
    v.render.name.clear();
    Each(j, "renderSets", [&](const json& r, const std::string& w) {
        RenderImageSet set = Render(r, w, dir);
        if (set.name.empty()) Fail(w, "a named set needs a name");
        for (const auto& other : v.renderSets)
            if (other.name == set.name) Fail(w, "name '" + set.name + "' used twice");
        v.renderSets.push_back(std::move(set));
    });
    if (const json* s = Get(j, "displayScale")) {
        if (!s->is_number_integer() || (s->get<int>() != 1 && s->get<int>() != 2))
            Fail("view.displayScale", "1 or 2");
        v.displayScale = s->get<int>();
    }
    if (const json* c = Get(j, "current")) {
        if (!c->is_string() || (c->get<std::string>() != "3d" && c->get<std::string>() != "plan"))
            Fail("view.current", "\"3d\" or \"plan\"");
        v.planCurrent = c->get<std::string>() == "plan";
    }
    if (const json* a = Get(j, "antiAlias")) v.antiAlias = Flag(*a, "view.antiAlias");
    Each(j, "views", [&](const json& e, const std::string& w) {
        if (!e.is_object()) Fail(w, "expected an object");
        NamedView nv;
        const json* n = Get(e, "name");
        if (!n || !n->is_string() || n->get<std::string>().empty()) Fail(w, "a view needs a name");
        nv.name = n->get<std::string>();
        for (const auto& other : v.views)
            if (other.name == nv.name) Fail(w, "name '" + nv.name + "' used twice");
        const json* p = Get(e, "projection");
        if (!p) Fail(w, "a view needs a projection");
        nv.projection = ProjectionOf(*p, w + ".projection");
        if (const json* z = Get(e, "zoom")) {
            nv.zoom = Zoom(*z, w + ".zoom");
            nv.hasZoom = true;
        }
        v.views.push_back(std::move(nv));
    });
    return v;
}

namespace {

double Deg(double rad) {
    return std::round(rad * 180.0 / M_PI * 1e9) / 1e9;
}

json ProjectionJson(const Projection& p) {
    return {{"perspective", p.isPersp},
            {"camera", {p.persp.pos.x, p.persp.pos.y, p.persp.cameraZ}},
            {"target", {p.persp.target.x, p.persp.target.y, p.persp.targetZ}},
            {"viewCone", Deg(p.persp.viewCone)},
            {"roll", Deg(p.persp.rollAngle)}};
}

json RectJson(const API_Rect& r) {
    return {r.top, r.left, r.bottom, r.right};
}

json RenderJson(const RenderImageSet& r, const std::filesystem::path& dir) {
    const API_RendImage& i = r.image;
    json j = {{"size", {i.hSize, i.vSize}},
              {"resolution", i.outResolution},
              {"proportional", i.proportional},
              {"scaleType", i.scaleType},
              {"bkgScaleType", i.bkgScaleType},
              {"partialRendering", i.partialRendering},
              {"partialRect", RectJson(i.partialRect)},
              {"bkgPict", i.bkgPict},
              {"sky", {i.bkgSkyRGB.f_red, i.bkgSkyRGB.f_green, i.bkgSkyRGB.f_blue}},
              {"earth", {i.bkgEarthRGB.f_red, i.bkgEarthRGB.f_green, i.bkgEarthRGB.f_blue}},
              {"bkgPictRect", RectJson(i.bkgPictRect)},
              {"bkgResolution", i.bkgResolution}};
    if (!r.name.empty()) j["name"] = r.name;
    if (r.backgroundPicture.empty()) {
        j["bkgPicture"] = nullptr;
    } else {
        std::filesystem::path rel =
            std::filesystem::path(r.backgroundPicture).lexically_relative(dir);
        j["bkgPicture"] =
            (rel.empty() || *rel.begin() == "..") ? r.backgroundPicture : rel.string();
    }
    return j;
}

}  // namespace

json ViewBlockToJson(const ViewBlock& v, const std::filesystem::path& dir) {
    json j;
    json window = json::object();
    if (v.hasWindow) window["size"] = {v.window.hSize, v.window.vSize};
    if (v.hasZoom)
        window["zoom"] = {v.window.zoom.scaleH, v.window.zoom.scaleV, v.window.zoom.offsetH,
                          v.window.zoom.offsetV};
    j["window"] = window;
    if (v.hasProjection) j["projection"] = ProjectionJson(v.projection);
    j["style"] = {
        {"name", v.style.name}, {"engine", v.style.engine}, {"contours", v.style.contours}};
    j["render"] = RenderJson(v.render, dir);
    json sets = json::array();
    for (const auto& s : v.renderSets) sets.push_back(RenderJson(s, dir));
    j["renderSets"] = sets;
    j["displayScale"] = v.displayScale;
    j["current"] = v.planCurrent ? "plan" : "3d";
    j["antiAlias"] = v.antiAlias;
    json views = json::array();
    for (const auto& nv : v.views) {
        json e = {{"name", nv.name}, {"projection", ProjectionJson(nv.projection)}};
        if (nv.hasZoom)
            e["zoom"] = {nv.zoom.scaleH, nv.zoom.scaleV, nv.zoom.offsetH, nv.zoom.offsetV};
        views.push_back(e);
    }
    j["views"] = views;
    return j;
}

}  // namespace vfsim
