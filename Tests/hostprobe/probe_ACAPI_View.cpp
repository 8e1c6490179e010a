// Uses every declaration of ACAPI_View.h as the host's published reference spells it: names,
// field types, parameter lists and the values the reference gives. A declaration that drifts from
// the reference stops this file from compiling. Nothing here runs.
#include <optional>
#include <type_traits>

#include "ACAPI_View.h"

namespace {

template <class A, class B>
constexpr bool kSame = std::is_same_v<A, B>;

// ---- Records ----

static_assert(kSame<decltype(API_Coord::x), double> && kSame<decltype(API_Coord::y), double>);
static_assert(kSame<decltype(API_Rect::top), short> && kSame<decltype(API_Rect::left), short> &&
              kSame<decltype(API_Rect::bottom), short> && kSame<decltype(API_Rect::right), short>);
static_assert(kSame<decltype(API_RGBAColor::f_red), double> &&
              kSame<decltype(API_RGBAColor::f_green), double> &&
              kSame<decltype(API_RGBAColor::f_blue), double> &&
              kSame<decltype(API_RGBAColor::f_alpha), double>);
static_assert(kSame<decltype(API_Tranmat::tmx), double[12]>);

static_assert(kSame<decltype(API_3DWindowInfo::setWindowSize), bool> &&
              kSame<decltype(API_3DWindowInfo::hSize), short> &&
              kSame<decltype(API_3DWindowInfo::vSize), short> &&
              kSame<decltype(API_3DWindowInfo::setZoom), bool> &&
              kSame<decltype(API_3DWindowInfo::zoomScaleX), double> &&
              kSame<decltype(API_3DWindowInfo::zoomScaleY), double> &&
              kSame<decltype(API_3DWindowInfo::zoomDispX), double> &&
              kSame<decltype(API_3DWindowInfo::zoomDispY), double>);

static_assert(API_SunPosition_GivenByAngles == 0 && API_SunPosition_GivenByDate == 1);
static_assert(
    kSame<decltype(API_SunAngleSettings::sunAzimuth), double> &&
    kSame<decltype(API_SunAngleSettings::sunAltitude), double> &&
    kSame<decltype(API_SunAngleSettings::sunPosOpt), API_SunAngleSettings_SunPositionOption> &&
    kSame<decltype(API_SunAngleSettings::year), unsigned short> &&
    kSame<decltype(API_SunAngleSettings::month), unsigned short> &&
    kSame<decltype(API_SunAngleSettings::day), unsigned short> &&
    kSame<decltype(API_SunAngleSettings::hour), unsigned short> &&
    kSame<decltype(API_SunAngleSettings::minute), unsigned short> &&
    kSame<decltype(API_SunAngleSettings::second), unsigned short> &&
    kSame<decltype(API_SunAngleSettings::summerTime), bool> &&
    kSame<decltype(API_SunAngleSettings::filler), bool>);

static_assert(kSame<decltype(API_PerspPars::azimuth), double> &&
              kSame<decltype(API_PerspPars::sunAngSets), API_SunAngleSettings> &&
              kSame<decltype(API_PerspPars::viewCone), double> &&
              kSame<decltype(API_PerspPars::rollAngle), double> &&
              kSame<decltype(API_PerspPars::distance), double> &&
              kSame<decltype(API_PerspPars::cameraZ), double> &&
              kSame<decltype(API_PerspPars::targetZ), double> &&
              kSame<decltype(API_PerspPars::isTwoPointPersp), bool> &&
              kSame<decltype(API_PerspPars::pos), API_Coord> &&
              kSame<decltype(API_PerspPars::target), API_Coord>);
static_assert(kSame<decltype(API_AxonoPars::azimuth), double> &&
              kSame<decltype(API_AxonoPars::sunAngSets), API_SunAngleSettings> &&
              kSame<decltype(API_AxonoPars::projMod), short> &&
              kSame<decltype(API_AxonoPars::tranmat), API_Tranmat> &&
              kSame<decltype(API_AxonoPars::invtranmat), API_Tranmat>);
static_assert(kSame<decltype(API_3DProjectionInfo::isPersp), bool> &&
              kSame<decltype(API_3DProjectionInfo::camGuid), API_Guid> &&
              kSame<decltype(API_3DProjectionInfo::actCamSet), API_Guid>);

static_assert(API3DModel_Block == 0 && API3DModel_WireFrame == 1 && API3DModel_Hiddenline == 2 &&
              API3DModel_Shading == 3);
static_assert(APIShadContours_Draft == 0 && APIShadContours_Off == 1 && APIShadContours_Best == 2);
static_assert(APIVectShad_Off == 0 && APIVectShad_ContOff_AllSurf == 1 &&
              APIVectShad_ContOn_AllSurf == 2 && APIVectShad_ContOff_OneLevel == 3 &&
              APIVectShad_ContOn_OneLevel == 4);
static_assert(kSame<decltype(API_3DStyle::name), GS::uchar_t[API_UniLongNameLen]> &&
              kSame<decltype(API_3DStyle::engineId), Int32> &&
              kSame<decltype(API_3DStyle::model3D), API_3DModelTypeID> &&
              kSame<decltype(API_3DStyle::transparency), bool> &&
              kSame<decltype(API_3DStyle::monochromeEnabled), bool> &&
              kSame<decltype(API_3DStyle::monochromeSurfaceRGB), API_RGBColor> &&
              kSame<decltype(API_3DStyle::monochromeContourRGB), API_RGBColor> &&
              kSame<decltype(API_3DStyle::bkgAsInRendering), bool> &&
              kSame<decltype(API_3DStyle::chainBkgColors), bool> &&
              kSame<decltype(API_3DStyle::bkgSkyColor), API_RGBColor> &&
              kSame<decltype(API_3DStyle::backGroundRGB), API_RGBColor> &&
              kSame<decltype(API_3DStyle::shadCont), API_ShadingContoursID> &&
              kSame<decltype(API_3DStyle::vectSunShadow), API_VectorShadowID> &&
              kSame<decltype(API_3DStyle::vectHatchOn), bool> &&
              kSame<decltype(API_3DStyle::contourThickness), short> &&
              kSame<decltype(API_3DStyle::silhouetteThickness), short> &&
              kSame<decltype(API_3DStyle::vectorialHatchingThickness), short> &&
              kSame<decltype(API_3DStyle::shadowContourThickness), short> &&
              kSame<decltype(API_3DStyle::castShadowPercent), short> &&
              kSame<decltype(API_3DStyle::shadingPercent), short> &&
              kSame<decltype(API_3DStyle::shadowElevation), double> &&
              kSame<decltype(API_3DStyle::show3DHotSpotsOnly), bool>);

static_assert(kSame<decltype(API_FileSavePars::fileTypeID), API_FTypeID> &&
              kSame<decltype(API_FileSavePars::file), IO::Location*>);
static_assert(APIColorDepth_FromSourceImage == -1 && APIColorDepth_BW == 0 &&
              APIColorDepth_ThC == 7 && APIColorDepth_MiC == 8 && APIColorDepth_TC24 == 11 &&
              APIColorDepth_TC32 == 12);
static_assert(kSame<decltype(API_SavePars_Picture::colorDepth), API_ColorDepthID> &&
              kSame<decltype(API_SavePars_Picture::dithered), bool> &&
              kSame<decltype(API_SavePars_Picture::view2D), bool> &&
              kSame<decltype(API_SavePars_Picture::crop), bool> &&
              kSame<decltype(API_SavePars_Picture::keepSelectionHighlight), bool>);

static_assert(APIRendSet_ImageID == 1);
static_assert(kSame<decltype(API_RendImage::hSize), short> &&
              kSame<decltype(API_RendImage::vSize), short> &&
              kSame<decltype(API_RendImage::outResolution), short> &&
              kSame<decltype(API_RendImage::proportional), bool> &&
              kSame<decltype(API_RendImage::bkgPict), bool> &&
              kSame<decltype(API_RendImage::bkgSkyRGB), API_RGBColor> &&
              kSame<decltype(API_RendImage::bkgEarthRGB), API_RGBColor> &&
              kSame<decltype(API_RendImage::bkgPictRect), API_Rect> &&
              kSame<decltype(API_RendImage::bkgPictFile), IO::Location*> &&
              kSame<decltype(API_RendImage::bkgResolution), short> &&
              kSame<decltype(API_RendImage::partialRendering), bool> &&
              kSame<decltype(API_RendImage::partialRect), API_Rect> &&
              kSame<decltype(API_RendImage::scaleType), short> &&
              kSame<decltype(API_RendImage::bkgScaleType), short>);

// ---- Functions, with the reference's parameter types ----

static_assert(kSame<decltype(&ACAPI_View_Get3DWindowSets), GSErrCode (*)(API_3DWindowInfo*)>);
static_assert(kSame<decltype(&ACAPI_View_Change3DWindowSets), GSErrCode (*)(API_3DWindowInfo*)>);
static_assert(
    kSame<decltype(&ACAPI_View_Get3DProjectionSets), GSErrCode (*)(API_3DProjectionInfo*)>);
static_assert(kSame<decltype(&ACAPI_View_Get3DStyle), GSErrCode (*)(API_3DStyle*)>);
static_assert(kSame<decltype(&ACAPI_View_Change3DStyle), GSErrCode (*)(API_3DStyle*)>);
static_assert(kSame<decltype(&ACAPI_View_ShowAllIn3D), GSErrCode (*)()>);
static_assert(kSame<decltype(&ACAPI_View_Redraw), GSErrCode (*)()>);
static_assert(kSame<decltype(&ACAPI_Database_RebuildCurrentDatabase), GSErrCode (*)()>);
static_assert(kSame<decltype(&ACAPI_Rendering_GetRenderingSets),
                    GSErrCode (*)(void*, API_RendSetTypeID, const GS::UniString*)>);
static_assert(kSame<decltype(&ACAPI_UserInput_ClearElementHighlight), GSErrCode (*)()>);

// The calls the way the reference's pages write them, defaults included.
[[maybe_unused]] void Calls() {
    API_3DWindowInfo window;
    ACAPI_View_Get3DWindowSets(&window);
    window.setWindowSize = true;
    window.setZoom = true;
    window.zoomScaleX = window.zoomScaleY = 1.0;
    window.zoomDispX = window.zoomDispY = 0.0;
    ACAPI_View_Change3DWindowSets(&window);

    API_3DProjectionInfo projection;
    ACAPI_View_Get3DProjectionSets(&projection);
    const API_PerspPars& persp = projection.u.persp;
    const API_AxonoPars& axono = projection.u.axono;
    static_cast<void>(persp.pos.x + axono.tranmat.tmx[0] + axono.invtranmat.tmx[11]);

    API_3DStyle style;
    ACAPI_View_Get3DStyle(&style);
    style.engineId = APIEngine_OpenGL;
    style.shadCont = APIShadContours_Best;
    ACAPI_View_Change3DStyle(&style);
    ACAPI_View_ShowAllIn3D();
    ACAPI_View_Redraw();
    ACAPI_Database_RebuildCurrentDatabase();

    IO::Location file;
    API_FileSavePars fsp;
    fsp.fileTypeID = APIFType_JPEGFile;
    fsp.file = &file;
    API_SavePars_Picture picture;
    picture.colorDepth = APIColorDepth_MiC;
    ACAPI_ProjectOperation_Save(&fsp, &picture);
    ACAPI_ProjectOperation_Save(&fsp, &picture, nullptr);

    API_RendImage image;
    ACAPI_Rendering_GetRenderingSets(&image, APIRendSet_ImageID);
    const GS::UniString scene("Scene");
    ACAPI_Rendering_GetRenderingSets(&image, APIRendSet_ImageID, &scene);
    delete image.bkgPictFile;

    GS::HashTable<API_Guid, API_RGBAColor> highlighted;
    highlighted.Add(API_Guid{}, API_RGBAColor{0.0, 0.5, 0.75, 0.5});
    ACAPI_UserInput_SetElementHighlight(highlighted);
    ACAPI_UserInput_SetElementHighlight(highlighted, false, API_RGBAColor{0.7, 0.7, 0.7, 1.0});
    ACAPI_UserInput_ClearElementHighlight();
}

}  // namespace
