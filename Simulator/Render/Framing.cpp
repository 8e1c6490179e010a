#include "Render/Framing.h"

#include <algorithm>
#include <cmath>

#include "Project/ViewBlock.h"
#include "Render/Rasterizer.h"

namespace vfsim {

Bounds ModelBounds(const Project& project) {
    Bounds b;
    for (const Element& e : project.Elements()) {
        if (!project.IsVisibleIn3D(e)) continue;
        for (const Component& c : e.components)
            for (const Body& body : c.bodies)
                for (size_t i = 0; i + 2 < body.positions.size(); i += 3) {
                    const double p[3] = {body.positions[i], body.positions[i + 1],
                                         body.positions[i + 2]};
                    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                        continue;
                    for (int k = 0; k < 3; ++k) {
                        b.lo[k] = b.empty ? p[k] : std::min(b.lo[k], p[k]);
                        b.hi[k] = b.empty ? p[k] : std::max(b.hi[k], p[k]);
                    }
                    b.empty = false;
                }
    }
    return b;
}

Projection FrameBox(const Bounds& box, double azimuth, double elevation, double viewCone,
                    Int16 hSize, Int16 vSize, double fill) {
    Vec3 centre{0, 0, 0};
    double radius = 10.0;
    if (!box.empty) {
        for (int k = 0; k < 3; ++k) centre[k] = (box.lo[k] + box.hi[k]) / 2.0;
        const double dx = box.hi[0] - box.lo[0], dy = box.hi[1] - box.lo[1],
                     dz = box.hi[2] - box.lo[2];
        radius = std::max(0.5, std::sqrt(dx * dx + dy * dy + dz * dz) / 2.0);
    }
    // The half-angle of the smaller window extent.
    const double tanH = std::tan(viewCone / 2.0);
    const double tanHalf =
        hSize >= vSize ? tanH * static_cast<double>(vSize) / std::max<Int16>(hSize, 1) : tanH;
    const double half = std::atan(tanHalf * std::clamp(fill, 0.05, 1.0));
    const double distance = radius / std::sin(half);
    const double camera[3] = {centre[0] + distance * std::cos(elevation) * std::cos(azimuth),
                              centre[1] + distance * std::cos(elevation) * std::sin(azimuth),
                              centre[2] + distance * std::sin(elevation)};
    const double target[3] = {centre[0], centre[1], centre[2]};
    return MakeProjection(true, camera, target, viewCone, 0.0);
}

API_3DProjectionInfo HostProjection(const Projection& p) {
    API_3DProjectionInfo h;
    h.isPersp = p.isPersp;
    if (p.isPersp) {
        h.u.persp = p.persp;
        return h;
    }
    h.u.axono = API_AxonoPars{};
    API_AxonoPars& a = h.u.axono;
    a.azimuth = p.persp.azimuth;
    CameraFrame f;
    if (!CameraFrameOf(p, &f)) return h;
    const Vec3 rows[3] = {f.right, f.up, {-f.fwd[0], -f.fwd[1], -f.fwd[2]}};
    for (int r = 0; r < 3; ++r) {
        double shift = 0.0;
        for (int c = 0; c < 3; ++c) {
            a.tranmat.tmx[r * 4 + c] = rows[r][c];
            a.invtranmat.tmx[c * 4 + r] = rows[r][c];  // a rotation's inverse is its transpose
            shift += rows[r][c] * f.eye[c];
        }
        a.tranmat.tmx[r * 4 + 3] = -shift;
        a.invtranmat.tmx[r * 4 + 3] = f.eye[r];
    }
    return h;
}

ZoomBlock FitZoom(Int16 hSize, Int16 vSize) {
    const double h = hSize, v = vSize;
    return {h / 2.0, h / 2.0, h / 2.0, -v / 2.0};
}

}  // namespace vfsim
