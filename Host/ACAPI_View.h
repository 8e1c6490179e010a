// The host's 3D view as the add-on drives it: 3D window settings (size and zoom block), the 3D
// projection, the 3D style and its engine, redraw and rebuild, saving the current window as a
// picture, the render image settings, and element highlighting. Main thread only, like every host
// operation.
#pragma once

#include <optional>

#include "ACAPI_Model.h"  // API_RGBColor
#include "GSRoot.h"
#include "IO.h"

// ---- Geometry and colour records ------------------------------------------------------------

// A point of the plan, metres.
struct API_Coord {
    double x = 0.0;
    double y = 0.0;
};

// A rectangle of 16-bit coordinates.
struct API_Rect {
    Int16 top = 0;
    Int16 left = 0;
    Int16 bottom = 0;
    Int16 right = 0;
};

// A colour with opacity, each channel 0..1.
struct API_RGBAColor {
    double f_red = 0.0;
    double f_green = 0.0;
    double f_blue = 0.0;
    double f_alpha = 0.0;
};

// ---- 3D window settings ---------------------------------------------------------------------

// How the view is laid onto the 3D window, per axis: x = scaleH * vx + offsetH and
// y = scaleV * vy + offsetV, where (vx, vy) is a point of the projection's image plane (y up) and
// (x, y) the window position in window units, x rightwards from the window's left edge and y
// upwards from its top edge (the window covers x 0..hSize and y -vSize..0). Multiplying all four
// by N therefore magnifies the view N times about the top-left corner, and moving an offset by one
// window size moves the view by one window.
struct API_3DZoomBlock {
    double scaleH = 0.0;   // z0
    double scaleV = 0.0;   // z1
    double offsetH = 0.0;  // z2
    double offsetV = 0.0;  // z3

    friend bool operator==(const API_3DZoomBlock&, const API_3DZoomBlock&) = default;
};

// The 3D window's size and zoom block. The two change flags tell ACAPI_View_Change3DWindowSets
// what to apply: `changeSize` (byte 0 of the record) the sizes, `changeZoom` (byte 6) the zoom
// block. ACAPI_View_Get3DWindowSets returns both false.
struct API_3DWindowInfo {
    bool changeSize = false;
    Int16 hSize = 0;  // window width, window units
    Int16 vSize = 0;  // window height, window units
    bool changeZoom = false;
    API_3DZoomBlock zoom;
};

// Errors: APIERR_BADPARS (null), APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_Get3DWindowSets(API_3DWindowInfo* windowInfo);

// Applies the flagged parts of *windowInfo (which is only read). The window's picture follows the
// new settings after the next ACAPI_Database_RebuildCurrentDatabase. A record with neither flag
// set changes nothing. Errors: APIERR_BADPARS (null; a flagged size below 1; a flagged zoom block
// whose scale pair is not positive, or any non-finite value), APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_Change3DWindowSets(API_3DWindowInfo* windowInfo);

// ---- 3D projection --------------------------------------------------------------------------

// The camera. Angles in radians, lengths in metres; the host keeps the derived values (azimuth,
// distance) consistent with the positions.
struct API_PerspPars {
    double azimuth = 0.0;    // plan direction from camera to target, counter-clockwise from +x
    double viewCone = 0.0;   // horizontal opening angle of the perspective
    double rollAngle = 0.0;  // turn of the camera about its line of sight
    double distance = 0.0;   // camera to target
    double cameraZ = 0.0;    // camera height
    double targetZ = 0.0;    // target height
    API_Coord pos;           // camera, in plan
    API_Coord target;        // target, in plan
};

// The 3D projection. With `isPersp` false the view is a parallel projection along the same line
// of sight (the view cone is then unused and the zoom block alone gives the scale).
struct API_3DProjectionInfo {
    bool isPersp = false;
    API_PerspPars persp;
};

// Errors: APIERR_BADPARS (null), APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_Get3DProjectionSets(API_3DProjectionInfo* projectionInfo);

// ---- 3D style -------------------------------------------------------------------------------

// The 3D engine of a style. Element highlights show only with the OpenGL engine.
enum API_3DEngineID : Int32 {
    APIEngine_Vectorial = 0,
    APIEngine_OpenGL = 1,
};

// The current 3D style of the 3D window.
struct API_3DStyle {
    GS::UniString name;
    API_3DEngineID engineId = APIEngine_Vectorial;
    bool contours = false;  // dark contour lines drawn on the model's edges
};

// Errors: APIERR_BADPARS (null), APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_Get3DStyle(API_3DStyle* style);

// Makes *style (only read) the current style; the window shows it after the next redraw.
// Errors: APIERR_BADPARS (null, an engine that is not listed above), APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_Change3DStyle(API_3DStyle* style);

// ---- Window operations ----------------------------------------------------------------------

// Shows every element (not a selection only) in the 3D window and makes it the current window.
// Errors: APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_ShowAllIn3D();

// Redraws the current window with the current style and highlight.
// Errors: APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_Redraw();

// Rebuilds the current window's view from the project and its settings (for the 3D window: the
// window settings, projection and style), then redraws it. Errors: APIERR_NOPLAN (no project).
GSErrCode ACAPI_Database_RebuildCurrentDatabase();

// ---- Saving the current window as a picture -------------------------------------------------

enum API_FTypeID : Int32 {
    APIFType_PNGFile = 16,
    APIFType_BMPFile = 17,
    APIFType_JPEGFile = 19,
};

struct API_FileSavePars {
    API_FTypeID fileTypeID = static_cast<API_FTypeID>(0);
    IO::Location* file = nullptr;  // the target file; owned by the caller
};

enum API_ColorDepthID : Int32 {
    APIColorDepth_TC32 = 8,  // true colour, 8 bits per channel and alpha
};

struct API_SavePars_Picture {
    API_ColorDepthID colorDepth = static_cast<API_ColorDepthID>(0);
    bool dithered = false;                // dither colours the depth cannot hold
    bool view2D = false;                  // 2D windows: only the part the window shows
    bool crop = false;                    // crop the picture to its drawn content
    bool keepSelectionHighlight = false;  // keep the selection highlight in the picture
};

// Writes the current window, as the user sees it (style, highlight and all), to fsp->file in the
// format of fsp->fileTypeID, replacing any file there. The picture has the window's own size in
// pixels: its size in window units times the display scale (1 or 2 pixels per unit). Errors:
// APIERR_BADPARS (null parameters or file, a file type or colour depth not listed above),
// APIERR_BADWINDOW (the current window is not the 3D window, the only one this host saves),
// APIERR_NOPLAN (no project), APIERR_GENERAL (the file cannot be written).
GSErrCode ACAPI_ProjectOperation_Save(const API_FileSavePars* fsp,
                                      const API_SavePars_Picture* picturePars);

// ---- Render image settings ------------------------------------------------------------------

enum API_RendSetTypeID : Int32 {
    APIRendSet_ImageID = 1,  // the output image: API_RendImage
};

// The output image settings of rendering.
struct API_RendImage {
    Int16 hSize = 0;            // image width, pixels
    Int16 vSize = 0;            // image height, pixels
    Int16 outResolution = 0;    // dots per inch
    bool proportional = false;  // width and height change together
    // 1: the image has the size given here, and its proportion frames the 3D window as a safe
    // frame; other values take the size from the window.
    Int16 scaleType = 0;
    Int16 bkgScaleType = 0;  // how a background picture is fitted
    bool partialRendering = false;
    API_Rect partialRect;  // the part rendered when partialRendering is on
    bool bkgPict = false;  // a background picture is used
    API_RGBColor bkgSkyRGB;
    API_RGBColor bkgEarthRGB;
    API_Rect bkgPictRect;
    Int16 bkgResolution = 0;
    // The background picture's file: set by the host to a new location that the caller deletes,
    // or to null when there is none. Whatever it held before the call is overwritten.
    IO::Location* bkgPictFile = nullptr;
};

// Reads rendering settings of `setType` into *rendSets: the current settings when `setName` is
// null, else those of the named set. Errors: APIERR_BADPARS (null record, unknown type),
// APIERR_BADNAME (no set of that name), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Rendering_GetRenderingSets(API_RendImage* rendSets, API_RendSetTypeID setType,
                                           const GS::UniString* setName);

// ---- Element highlight ----------------------------------------------------------------------

// Replaces the highlight. Each listed element is drawn in its colour, shaded like its own
// material; f_alpha is the highlight's opacity over the element's own colour. Elements outside
// the table are drawn in `nonHighlightedElemsColor` when it is given, else as they are, and as
// wireframe when `wireframe3D` is true. The window shows the highlight after the next redraw, and
// only with the OpenGL engine. Errors: APIERR_BADID (a GUID that is not an element of the
// project), APIERR_BADPARS (a channel outside 0..1), APIERR_NOPLAN (no project).
GSErrCode ACAPI_UserInput_SetElementHighlight(
    const GS::HashTable<API_Guid, API_RGBAColor>& highlightedElems,
    const std::optional<bool>& wireframe3D = std::nullopt,
    const std::optional<API_RGBAColor>& nonHighlightedElemsColor = std::nullopt);

// Removes every highlight; the window shows it after the next redraw.
// Errors: APIERR_NOPLAN (no project).
GSErrCode ACAPI_UserInput_ClearElementHighlight();
