// The host's 3D view as the add-on drives it: 3D window settings (size and zoom), the 3D
// projection, 3D styles and their engine, redraw and rebuild, saving the current window as a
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
    short top = 0;
    short left = 0;
    short bottom = 0;
    short right = 0;
};

// A colour with opacity, each channel 0..1.
struct API_RGBAColor {
    double f_red = 0.0;
    double f_green = 0.0;
    double f_blue = 0.0;
    double f_alpha = 0.0;
};

// A 3 x 4 transformation: x' = tmx[0] x + tmx[1] y + tmx[2] z + tmx[3], and so on for y' (row
// tmx[4..7]) and z' (row tmx[8..11]).
struct API_Tranmat {
    double tmx[12] = {};
};

// ---- 3D window settings ---------------------------------------------------------------------

// The 3D window's size and how the view is laid onto it (the zoom fields), per axis:
// x = zoomScaleX * vx + zoomDispX and y = zoomScaleY * vy + zoomDispY, where (vx, vy) is a point of
// the projection's image plane (y up) and (x, y) the window position in window units, x
// rightwards from the window's left edge and y upwards from its top edge (the window covers x
// 0..hSize and y -vSize..0). Multiplying the scales and displacements by N therefore magnifies the
// view N times about the top-left corner, and moving a displacement by one window size moves the
// view by one window.
// The two flags tell ACAPI_View_Change3DWindowSets what to apply: `setWindowSize` (byte 0 of the
// record) the sizes, `setZoom` (byte 6) the zoom fields. ACAPI_View_Get3DWindowSets returns both
// false.
struct API_3DWindowInfo {
    bool setWindowSize = false;
    short hSize = 0;  // window width, window units
    short vSize = 0;  // window height, window units
    bool setZoom = false;
    double zoomScaleX = 0.0;
    double zoomScaleY = 0.0;
    double zoomDispX = 0.0;
    double zoomDispY = 0.0;
};

// Errors: APIERR_BADPARS (null), APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_Get3DWindowSets(API_3DWindowInfo* windowInfo);

// Applies the flagged parts of *windowInfo (which is only read). The window's picture follows the
// new settings after the next ACAPI_Database_RebuildCurrentDatabase. A record with neither flag
// set changes nothing. Errors: APIERR_BADPARS (null; a flagged size below 1; flagged zoom fields
// whose scales are not positive, or any non-finite value), APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_Change3DWindowSets(API_3DWindowInfo* windowInfo);

// ---- 3D projection --------------------------------------------------------------------------

enum API_SunAngleSettings_SunPositionOption : Int32 {
    API_SunPosition_GivenByAngles,
    API_SunPosition_GivenByDate,
};

// The sun of the 3D projection. This host lights the model with a fixed light and leaves these
// cleared.
struct API_SunAngleSettings {
    double sunAzimuth = 0.0;
    double sunAltitude = 0.0;
    API_SunAngleSettings_SunPositionOption sunPosOpt = API_SunPosition_GivenByAngles;
    unsigned short year = 0;
    unsigned short month = 0;
    unsigned short day = 0;
    unsigned short hour = 0;
    unsigned short minute = 0;
    unsigned short second = 0;
    bool summerTime = false;
    bool filler = false;
};

// A perspective camera. Angles in radians, lengths in metres; the host keeps the derived values
// (azimuth, distance) consistent with the positions.
struct API_PerspPars {
    double azimuth = 0.0;  // plan direction from camera to target, counter-clockwise from +x
    API_SunAngleSettings sunAngSets;
    double viewCone = 0.0;         // horizontal opening angle of the perspective
    double rollAngle = 0.0;        // turn of the camera about its line of sight
    double distance = 0.0;         // camera to target
    double cameraZ = 0.0;          // camera height
    double targetZ = 0.0;          // target height
    bool isTwoPointPersp = false;  // verticals kept vertical (this host has no such mode)
    API_Coord pos;                 // camera, in plan
    API_Coord target;              // target, in plan
};

// A parallel projection: the plan direction of the line of sight and the transformation from
// model coordinates (metres) to the projection's: x' rightwards and y' upwards on the image
// plane, z' towards the viewer. `invtranmat` is its inverse.
struct API_AxonoPars {
    double azimuth = 0.0;  // as API_PerspPars::azimuth
    API_SunAngleSettings sunAngSets;
    short projMod = 0;  // the kind of parallel projection; this host has one and answers 0
    API_Tranmat tranmat;
    API_Tranmat invtranmat;
};

// The 3D projection: with `isPersp` the camera is u.persp, else the parallel projection is
// u.axono. camGuid and actCamSet name the plan camera the view comes from; this host has none and
// answers them null.
struct API_3DProjectionInfo {
    bool isPersp = false;
    API_Guid camGuid;
    API_Guid actCamSet;
    union Pars {
        API_PerspPars persp;
        API_AxonoPars axono;
        Pars() : persp() {}  // starts as a cleared camera
    } u;
};

// Errors: APIERR_BADPARS (null), APIERR_NOPLAN (no project).
GSErrCode ACAPI_View_Get3DProjectionSets(API_3DProjectionInfo* projectionInfo);

// ---- 3D styles ------------------------------------------------------------------------------

enum API_3DModelTypeID : Int32 {
    API3DModel_Block,
    API3DModel_WireFrame,
    API3DModel_Hiddenline,
    API3DModel_Shading,
};

enum API_ShadingContoursID : Int32 {
    APIShadContours_Draft,  // rough contours drawn
    APIShadContours_Off,    // no contours
    APIShadContours_Best,   // fine contours drawn
};

enum API_VectorShadowID : Int32 {
    APIVectShad_Off,
    APIVectShad_ContOff_AllSurf,
    APIVectShad_ContOn_AllSurf,
    APIVectShad_ContOff_OneLevel,
    APIVectShad_ContOn_OneLevel,
};

// The 3D engines of a style (API_3DStyle::engineId). Element highlights show only with the OpenGL
// engine.
constexpr Int32 APIEngine_Vectorial = 0;
constexpr Int32 APIEngine_OpenGL = 1;

// A 3D style: a named definition of the project. One of them is the current style of the 3D
// window. This host draws the engine and the contours (dark lines on the model's edges, with
// shadCont other than APIShadContours_Off); the other fields are kept as set.
struct API_3DStyle {
    GS::uchar_t name[API_UniLongNameLen] = {};  // unique within the project
    Int32 engineId = APIEngine_Vectorial;
    API_3DModelTypeID model3D = API3DModel_Block;
    bool transparency = false;
    bool monochromeEnabled = false;
    API_RGBColor monochromeSurfaceRGB;
    API_RGBColor monochromeContourRGB;
    bool bkgAsInRendering = false;
    bool chainBkgColors = false;
    API_RGBColor bkgSkyColor;
    API_RGBColor backGroundRGB;
    API_ShadingContoursID shadCont = APIShadContours_Off;
    API_VectorShadowID vectSunShadow = APIVectShad_Off;
    bool vectHatchOn = false;
    short contourThickness = 0;  // pixels
    short silhouetteThickness = 0;
    short vectorialHatchingThickness = 0;
    short shadowContourThickness = 0;
    short castShadowPercent = 0;
    short shadingPercent = 0;
    double shadowElevation = 0.0;
    bool show3DHotSpotsOnly = false;
};

// Fills *style with the definition named style->name; an empty name reads the current style (and
// fills in its name). Errors: APIERR_BADPARS (null, no style of that name), APIERR_NOPLAN (no
// project).
GSErrCode ACAPI_View_Get3DStyle(API_3DStyle* style);

// Replaces the definition named style->name with *style (only read); which style is current does
// not change. When that is the current style the window shows it after the next redraw. Errors:
// APIERR_BADPARS (null, no style of that name, an engine that is not listed above),
// APIERR_NOACCESSRIGHT (a Teamwork project whose 3D styles the user may not modify), APIERR_NOPLAN
// (no project).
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
    APIColorDepth_FromSourceImage = -1,
    APIColorDepth_BW,
    APIColorDepth_16C,
    APIColorDepth_256C,
    APIColorDepth_16G,
    APIColorDepth_256G,
    APIColorDepth_4C,
    APIColorDepth_4G,
    APIColorDepth_ThC,
    APIColorDepth_MiC,  // millions of colours: 8 bits per channel
    APIColorDepth_MiCP,
    APIColorDepth_64KC,
    APIColorDepth_TC24,
    APIColorDepth_TC32,
};

struct API_SavePars_Picture {
    API_ColorDepthID colorDepth = APIColorDepth_BW;
    bool dithered = false;                // dither colours the depth cannot hold
    bool view2D = false;                  // 2D windows: only the part the window shows
    bool crop = false;                    // crop the picture to its drawn content
    bool keepSelectionHighlight = false;  // keep the selection highlight in the picture
};

// Writes the current window, as the user sees it (style, highlight and all), to fsp->file in the
// format of fsp->fileTypeID, replacing any file there. For the picture file types formatPars is
// an API_SavePars_Picture; resultData is unused. The picture has the window's own size in pixels:
// its size in window units times the display scale (1 or 2 pixels per unit). Errors:
// APIERR_BADPARS (null parameters or file, a file type listed above without its picture
// parameters, another file type, a colour depth other than APIColorDepth_MiC, the only one this
// host writes), APIERR_BADWINDOW (the current window is not the 3D window, the only one this host
// saves), APIERR_NOPLAN (no project), APIERR_GENERAL (the file cannot be written).
GSErrCode ACAPI_ProjectOperation_Save(const API_FileSavePars* fsp, const void* formatPars = nullptr,
                                      void* resultData = nullptr);

// ---- Render image settings ------------------------------------------------------------------

enum API_RendSetTypeID : Int32 {
    APIRendSet_ImageID = 1,  // the output image: API_RendImage
};

// The output image settings of rendering.
struct API_RendImage {
    short hSize = 0;            // image width, pixels
    short vSize = 0;            // image height, pixels
    short outResolution = 0;    // dots per inch
    bool proportional = false;  // width and height change together
    bool bkgPict = false;       // a background picture is used
    API_RGBColor bkgSkyRGB;
    API_RGBColor bkgEarthRGB;
    API_Rect bkgPictRect;
    // The background picture's file: set by the host to a new location that the caller deletes,
    // or to null when there is none. Whatever it held before the call is overwritten.
    IO::Location* bkgPictFile = nullptr;
    short bkgResolution = 0;
    bool partialRendering = false;
    API_Rect partialRect;  // the part rendered when partialRendering is on
    // 0 (to fill) or 1 (to fit): at 1 the image has the size given here, and its proportion
    // frames the 3D window as a safe frame.
    short scaleType = 0;
    short bkgScaleType = 0;  // 0 (to fit), 1 (to fill) or 2 (custom): how a background is fitted
};

// Reads rendering settings of `rendSetType` into *rendInfo (an API_RendImage for
// APIRendSet_ImageID): the current settings when `sceneName` is null, else those of the named
// scene. Errors: APIERR_BADPARS (null record, unknown type), APIERR_BADNAME (no scene of that
// name), APIERR_NOPLAN (no project).
GSErrCode ACAPI_Rendering_GetRenderingSets(void* rendInfo, API_RendSetTypeID rendSetType,
                                           const GS::UniString* sceneName = nullptr);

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
