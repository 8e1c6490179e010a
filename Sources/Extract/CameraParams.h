// The 3D view as the view capture read it, which the mask renderer is given.
#pragma once

#include "ACAPI_View.h"
#include "GSRoot.h"

namespace Vantagefield {

// The 3D view as captured, handed on to the mask renderer. Only canvasWidth and canvasHeight are
// read downstream; the rest is carried as the host answered.
struct CameraParams {
    API_3DProjectionInfo projection;  // as ACAPI_View_Get3DProjectionSets answered
    bool isPersp = true;              // projection.isPersp
    // The perspective values of the projection when isPersp, else zero.
    double azimuth = 0.0;
    double viewCone = 0.0;
    double rollAngle = 0.0;
    double distance = 0.0;
    double cameraZ = 0.0;
    double targetZ = 0.0;
    API_Coord pos;
    API_Coord target;
    // The capture canvas in 3D-window units (times the tile factor when tiled). The extract
    // command overwrites them with the captured JPEG's pixel size before the mask is rendered.
    Int32 canvasWidth = 0;
    Int32 canvasHeight = 0;
    API_3DWindowInfo window;   // as ACAPI_View_Get3DWindowSets answered
    bool windowValid = false;  // that read succeeded
};

}  // namespace Vantagefield
