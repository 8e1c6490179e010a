// Cameras that frame a part of the model: the host's "fit in window" for views without a stored
// camera, and the sample generator's named views.
#pragma once

#include "ACAPI_View.h"
#include "Project/Project.h"

namespace vfsim {

struct Bounds {
    Vec3 lo{0, 0, 0};
    Vec3 hi{0, 0, 0};
    bool empty = true;
};

// The bounds of every element shown in the 3D window.
Bounds ModelBounds(const Project& project);

// A perspective camera looking at the centre of `box` from the plan direction `azimuth` (radians,
// the direction from the target to the camera, counter-clockwise from +x) and `elevation`
// (radians above the horizon), far enough that the box's bounding sphere fills `fill` (0..1) of
// the smaller window extent.
Projection FrameBox(const Bounds& box, double azimuth, double elevation, double viewCone,
                    Int16 hSize, Int16 vSize, double fill);

// The host's record of a projection: the camera as u.persp, or for a parallel projection u.axono
// with the camera's plan direction and the transformation onto its image plane (x' right, y' up,
// z' towards the viewer, origin at the camera).
API_3DProjectionInfo HostProjection(const Projection& projection);

// The zoom block that lays the view cone across the window's width, centred.
ZoomBlock FitZoom(Int16 hSize, Int16 vSize);

}  // namespace vfsim
