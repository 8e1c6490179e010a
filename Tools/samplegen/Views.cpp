// The samples' 3D views: a default view framed on the buildings and a few named views.
#include <cmath>

#include "Render/Framing.h"
#include "Samplegen.h"

namespace samplegen {

namespace {

constexpr double kDeg = M_PI / 180.0;

// Walls and roofs: site slabs (roads, parking) would frame the whole site.
bool IsBuildingPart(API_ElemTypeID t) {
    switch (t) {
        case API_WallID:
        case API_RoofID:
        case API_CurtainWallID:
            return true;
        default:
            return false;
    }
}

vfsim::Bounds BuildingBounds(const vfsim::Project& p) {
    vfsim::Bounds b;
    for (const vfsim::Element& e : p.Elements()) {
        if (!p.IsVisibleIn3D(e) || !IsBuildingPart(e.type)) continue;
        for (const vfsim::Component& c : e.components)
            for (const vfsim::Body& body : c.bodies)
                for (size_t i = 0; i + 2 < body.positions.size(); i += 3)
                    for (int k = 0; k < 3; ++k) {
                        const double x = body.positions[i + k];
                        b.lo[k] = b.empty ? x : std::min(b.lo[k], x);
                        b.hi[k] = b.empty ? x : std::max(b.hi[k], x);
                        if (k == 2) b.empty = false;
                    }
    }
    return b.empty ? vfsim::ModelBounds(p) : b;
}

vfsim::NamedView Named(const char* name, const vfsim::Bounds& box, double azimuth, double elevation,
                       double cone, double fill, const vfsim::ViewBlock& v) {
    vfsim::NamedView nv;
    nv.name = name;
    nv.projection = vfsim::FrameBox(box, azimuth * kDeg, elevation * kDeg, cone * kDeg,
                                    v.window.hSize, v.window.vSize, fill);
    return nv;
}

}  // namespace

void AddSampleViews(vfsim::Project& p) {
    vfsim::ViewBlock v = vfsim::DefaultViewBlock();
    v.hasWindow = true;
    v.hasZoom = true;
    v.hasProjection = true;
    v.window.hSize = 1600;
    v.window.vSize = 1000;
    v.window.zoom = vfsim::FitZoom(v.window.hSize, v.window.vSize);
    const vfsim::Bounds box = BuildingBounds(p);
    v.projection = vfsim::FrameBox(box, -125.0 * kDeg, 22.0 * kDeg, 60.0 * kDeg, v.window.hSize,
                                   v.window.vSize, 0.85);
    v.render.image.hSize = 1920;
    v.render.image.vSize = 1080;
    v.render.image.scaleType = 0;
    vfsim::RenderImageSet square = v.render;
    square.name = "Square";
    square.image.hSize = 1080;
    square.image.vSize = 1080;
    square.image.scaleType = 1;
    v.renderSets.push_back(square);
    vfsim::Bounds wide = box;
    for (int k = 0; k < 2; ++k) {
        const double c = (box.lo[k] + box.hi[k]) / 2, h = (box.hi[k] - box.lo[k]) * 0.9;
        wide.lo[k] = c - h;
        wide.hi[k] = c + h;
    }
    vfsim::Bounds corner = box;
    for (int k = 0; k < 2; ++k) corner.hi[k] = box.lo[k] + (box.hi[k] - box.lo[k]) * 0.35;
    corner.hi[2] = box.lo[2] + (box.hi[2] - box.lo[2]) * 0.6;
    v.views.push_back(Named("Front perspective", box, -90.0, 12.0, 55.0, 0.9, v));
    v.views.push_back(Named("Aerial", wide, -135.0, 50.0, 50.0, 0.9, v));
    v.views.push_back(Named("Close-up", corner, -115.0, 10.0, 50.0, 0.95, v));
    p.SetView(std::move(v));
}

}  // namespace samplegen
