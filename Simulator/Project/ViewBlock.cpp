#include "Project/ViewBlock.h"

#include <cmath>

namespace vfsim {

RenderImageSet DefaultRenderImage() {
    RenderImageSet r;
    r.image.hSize = 1920;
    r.image.vSize = 1080;
    r.image.outResolution = 72;
    r.image.proportional = true;
    r.image.scaleType = 0;
    r.image.bkgScaleType = 0;
    r.image.bkgSkyRGB = {0.78, 0.86, 0.96};
    r.image.bkgEarthRGB = {0.86, 0.84, 0.78};
    r.image.bkgResolution = 72;
    return r;
}

ViewBlock DefaultViewBlock() {
    ViewBlock v;
    v.window.hSize = 1600;
    v.window.vSize = 1000;
    v.window.zoom = {800.0, 800.0, 800.0, -500.0};
    const double camera[3] = {-20.0, -30.0, 12.0};
    const double target[3] = {0.0, 0.0, 2.0};
    v.projection = MakeProjection(true, camera, target, 60.0 * M_PI / 180.0, 0.0);
    v.style.name = "Simple Shading";
    v.style.engine = APIEngine_OpenGL;
    v.style.contours = true;
    v.render = DefaultRenderImage();
    return v;
}

Projection MakeProjection(bool perspective, const double camera[3], const double target[3],
                          double viewCone, double roll) {
    Projection p;
    p.isPersp = perspective;
    p.persp.pos = {camera[0], camera[1]};
    p.persp.cameraZ = camera[2];
    p.persp.target = {target[0], target[1]};
    p.persp.targetZ = target[2];
    p.persp.viewCone = viewCone;
    p.persp.rollAngle = roll;
    const double dx = target[0] - camera[0], dy = target[1] - camera[1], dz = target[2] - camera[2];
    p.persp.azimuth = std::atan2(dy, dx);
    p.persp.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    return p;
}

}  // namespace vfsim
