// The project's 3D view as the project file stores it: the 3D window (size and zoom block), the
// projection, the 3D style, the render image settings and their named sets, the display scale,
// which window is current, and named views. The host starts every session of a project from it.
//
// JSON form (member "view" of the project file; every member optional):
//   "view": {
//     "window": {"size": [1600, 1000], "zoom": [scaleH, scaleV, offsetH, offsetV]},
//     "projection": {"perspective": true, "camera": [x, y, z], "target": [x, y, z],
//                    "viewCone": 60, "roll": 0},                          (degrees, metres)
//     "style": {"name": "Simple Shading", "engine": 1, "contours": true}, (0 vectorial, 1 OpenGL)
//     "render": RENDER,
//     "renderSets": [{"name": "Wide", ...RENDER}],
//     "displayScale": 1,                                                  (1 or 2)
//     "current": "3d" | "plan",
//     "antiAlias": false,
//     "views": [{"name": "Aerial", "projection": {...}, "zoom": [...]}]
//   }
//   RENDER = {"size": [1920, 1080], "resolution": 72, "proportional": true, "scaleType": 1,
//             "bkgScaleType": 0, "partialRendering": false, "partialRect": [t, l, b, r],
//             "bkgPict": false, "sky": [r, g, b], "earth": [r, g, b],
//             "bkgPictRect": [t, l, b, r], "bkgResolution": 72, "bkgPicture": "sky.png" | null}
// Without a "window" zoom or a "projection" the host frames the whole model itself.
#pragma once

#include <string>
#include <vector>

#include "ACAPI_View.h"

namespace vfsim {

// How the view is laid onto the 3D window (the zoomScaleX/Y and zoomDispX/Y fields of
// API_3DWindowInfo, whose comment gives the mapping): the scale and the offset per axis.
struct ZoomBlock {
    double scaleH = 0.0;   // zoomScaleX
    double scaleV = 0.0;   // zoomScaleY
    double offsetH = 0.0;  // zoomDispX
    double offsetV = 0.0;  // zoomDispY

    friend bool operator==(const ZoomBlock&, const ZoomBlock&) = default;
};

// The 3D window's settings as the host keeps them.
struct Window3D {
    Int16 hSize = 0;  // window units
    Int16 vSize = 0;
    ZoomBlock zoom;
};

// The 3D projection as the host keeps it: one camera for both kinds, its line of sight shared by
// the parallel projection (whose view cone is unused; the zoom block alone gives its scale). The
// host's record (API_3DProjectionInfo) is made from it when the add-on asks.
struct Projection {
    bool isPersp = false;
    API_PerspPars persp;
};

// The project's 3D style as the project file stores it.
struct StyleDef {
    std::string name;
    Int32 engine = APIEngine_Vectorial;
    bool contours = false;
};

// Render image settings without the host-owned picture location: the picture is a path.
struct RenderImageSet {
    std::string name;  // empty for the current settings
    API_RendImage image;
    std::string backgroundPicture;  // absolute path; empty for none
};

struct NamedView {
    std::string name;
    Projection projection;
    bool hasZoom = false;
    ZoomBlock zoom;
};

struct ViewBlock {
    bool hasWindow = false;  // "window" given; else 1600 x 1000 framed on the model
    bool hasZoom = false;
    bool hasProjection = false;
    Window3D window;
    Projection projection;
    StyleDef style;
    RenderImageSet render;
    std::vector<RenderImageSet> renderSets;
    int displayScale = 1;
    bool planCurrent = false;
    bool antiAlias = false;
    std::vector<NamedView> views;
};

// Default render image settings: 1920 x 1080 at 72 dpi, the light sky and earth of the host.
RenderImageSet DefaultRenderImage();
ViewBlock DefaultViewBlock();

// A camera looking from `camera` at `target` (metres), view cone and roll in radians; the derived
// values (azimuth, distance) are filled in.
Projection MakeProjection(bool perspective, const double camera[3], const double target[3],
                          double viewCone, double roll);

}  // namespace vfsim
