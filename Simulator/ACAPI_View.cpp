// The host's 3D view operations over the simulated 3D window (Render/ViewState.h).
#include "ACAPI_View.h"

#include <cmath>

#include "Core/HostState.h"
#include "Render/Framing.h"
#include "Render/ViewState.h"

namespace {

using vfsim::ViewCall;
using vfsim::ViewRuntime;

bool Finite(std::initializer_list<double> values) {
    for (double d : values)
        if (!std::isfinite(d)) return false;
    return true;
}

bool Channel(double c) {
    return std::isfinite(c) && c >= 0.0 && c <= 1.0;
}

bool ValidColour(const API_RGBAColor& c) {
    return Channel(c.f_red) && Channel(c.f_green) && Channel(c.f_blue) && Channel(c.f_alpha);
}

GSErrCode Logged(ViewRuntime& v, const char* op, GSErrCode result, ViewCall call = {}) {
    call.op = op;
    call.result = result;
    vfsim::Journal(v, std::move(call));
    return result;
}

}  // namespace

GSErrCode ACAPI_View_Get3DWindowSets(API_3DWindowInfo* windowInfo) {
    VFSIM_ENTER("ACAPI_View_Get3DWindowSets");
    if (!windowInfo) return APIERR_BADPARS;
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    *windowInfo = vfsim::HostWindow(v->window);
    return NoError;
}

GSErrCode ACAPI_View_Change3DWindowSets(API_3DWindowInfo* windowInfo) {
    VFSIM_ENTER("ACAPI_View_Change3DWindowSets");
    if (!windowInfo) return APIERR_BADPARS;
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    const API_3DWindowInfo& w = *windowInfo;
    ViewCall call;
    call.setWindowSize = w.setWindowSize;
    call.setZoom = w.setZoom;
    call.hSize = w.hSize;
    call.vSize = w.vSize;
    call.zoom = vfsim::ZoomOf(w);
    const char* op = "ACAPI_View_Change3DWindowSets";
    if (w.setWindowSize && (w.hSize < 1 || w.vSize < 1))
        return Logged(*v, op, APIERR_BADPARS, call);
    if (w.setZoom && (!Finite({w.zoomScaleX, w.zoomScaleY, w.zoomDispX, w.zoomDispY}) ||
                      w.zoomScaleX <= 0.0 || w.zoomScaleY <= 0.0))
        return Logged(*v, op, APIERR_BADPARS, call);
    if (w.setWindowSize) {
        v->window.hSize = w.hSize;
        v->window.vSize = w.vSize;
    }
    if (w.setZoom) v->window.zoom = call.zoom;
    return Logged(*v, op, NoError, call);
}

GSErrCode ACAPI_View_Get3DProjectionSets(API_3DProjectionInfo* projectionInfo) {
    VFSIM_ENTER("ACAPI_View_Get3DProjectionSets");
    if (!projectionInfo) return APIERR_BADPARS;
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    *projectionInfo = vfsim::HostProjection(v->projection);
    return NoError;
}

GSErrCode ACAPI_View_Get3DStyle(API_3DStyle* style) {
    VFSIM_ENTER("ACAPI_View_Get3DStyle");
    if (!style) return APIERR_BADPARS;
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    if (style->name[0] == u'\0') {
        *style = v->styles[v->currentStyle];
        return NoError;
    }
    const API_3DStyle* def = vfsim::FindStyle(*v, vfsim::StyleName(*style));
    if (!def) return APIERR_BADPARS;
    *style = *def;
    return NoError;
}

GSErrCode ACAPI_View_Change3DStyle(API_3DStyle* style) {
    VFSIM_ENTER("ACAPI_View_Change3DStyle");
    if (!style) return APIERR_BADPARS;
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    ViewCall call;
    call.style = vfsim::StyleName(*style);
    call.engine = static_cast<int>(style->engineId);
    call.contours = style->shadCont != APIShadContours_Off;
    const char* op = "ACAPI_View_Change3DStyle";
    API_3DStyle* def = vfsim::FindStyle(*v, call.style);
    if (!def || (style->engineId != APIEngine_Vectorial && style->engineId != APIEngine_OpenGL))
        return Logged(*v, op, APIERR_BADPARS, call);
    // Styles are project data: in Teamwork the user needs the right to modify them.
    if (vfsim::Host::Get().ProjectInfo().teamwork && !v->styleModifyRight)
        return Logged(*v, op, APIERR_NOACCESSRIGHT, call);
    *def = *style;
    return Logged(*v, op, NoError, call);
}

GSErrCode ACAPI_View_ShowAllIn3D() {
    VFSIM_ENTER("ACAPI_View_ShowAllIn3D");
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    if (!v->showAllLeavesWindow)
        vfsim::Host::Get().SetCurrentWindow(APIWind_3DModelID, v->project->Window3DName());
    vfsim::Rebuild(*v);
    return Logged(*v, "ACAPI_View_ShowAllIn3D", NoError);
}

GSErrCode ACAPI_View_Redraw() {
    VFSIM_ENTER("ACAPI_View_Redraw");
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    vfsim::Redraw(*v);
    return Logged(*v, "ACAPI_View_Redraw", NoError);
}

GSErrCode ACAPI_Database_RebuildCurrentDatabase() {
    VFSIM_ENTER("ACAPI_Database_RebuildCurrentDatabase");
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    // Only the 3D window has a view to rebuild here; the plan redraws as it is.
    if (vfsim::Host::Get().CurrentWindow().typeID == APIWind_3DModelID)
        vfsim::Rebuild(*v);
    else
        vfsim::Redraw(*v);
    return Logged(*v, "ACAPI_Database_RebuildCurrentDatabase", NoError);
}

GSErrCode ACAPI_ProjectOperation_Save(const API_FileSavePars* fsp, const void* formatPars,
                                      void* /*resultData*/) {
    VFSIM_ENTER("ACAPI_ProjectOperation_Save");
    // Every file type this host saves is a picture, described by API_SavePars_Picture.
    const auto* picturePars = static_cast<const API_SavePars_Picture*>(formatPars);
    if (!fsp || !fsp->file || !picturePars) return APIERR_BADPARS;
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    ViewCall call;
    call.fileType = static_cast<int>(fsp->fileTypeID);
    GS::UniString path;
    const char* op = "ACAPI_ProjectOperation_Save";
    if (fsp->file->ToPath(&path) != NoError) return Logged(*v, op, APIERR_BADPARS, call);
    call.path = path.ToUtf8();
    vfsim::PictureFormat format;
    switch (fsp->fileTypeID) {
        case APIFType_PNGFile:
            format = vfsim::PictureFormat::Png;
            break;
        case APIFType_BMPFile:
            format = vfsim::PictureFormat::Bmp;
            break;
        case APIFType_JPEGFile:
            format = vfsim::PictureFormat::Jpeg;
            break;
        default:
            return Logged(*v, op, APIERR_BADPARS, call);
    }
    if (picturePars->colorDepth != APIColorDepth_MiC) return Logged(*v, op, APIERR_BADPARS, call);
    if (vfsim::Host::Get().CurrentWindow().typeID != APIWind_3DModelID)
        return Logged(*v, op, APIERR_BADWINDOW, call);
    const GSErrCode err = vfsim::SavePicture(*v, format, call.fileType, call.path, &call);
    return Logged(*v, op, err, call);
}

GSErrCode ACAPI_Rendering_GetRenderingSets(void* rendInfo, API_RendSetTypeID rendSetType,
                                           const GS::UniString* sceneName) {
    VFSIM_ENTER("ACAPI_Rendering_GetRenderingSets");
    if (!rendInfo || rendSetType != APIRendSet_ImageID) return APIERR_BADPARS;
    auto* rendSets = static_cast<API_RendImage*>(rendInfo);
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    const vfsim::RenderImageSet* set = &v->render;
    if (sceneName) {
        set = nullptr;
        const std::string name = sceneName->ToUtf8();
        for (const auto& s : v->renderSets)
            if (s.name == name) set = &s;
        if (!set) return APIERR_BADNAME;
    }
    *rendSets = set->image;
    rendSets->bkgPictFile = nullptr;
    if (!set->backgroundPicture.empty()) {
        rendSets->bkgPictFile = new IO::Location(GS::UniString(set->backgroundPicture));
        vfsim::TrackHandedOut(rendSets->bkgPictFile, "file location",
                              "ACAPI_Rendering_GetRenderingSets");
    }
    return NoError;
}

GSErrCode ACAPI_UserInput_SetElementHighlight(
    const GS::HashTable<API_Guid, API_RGBAColor>& highlightedElems,
    const std::optional<bool>& wireframe3D,
    const std::optional<API_RGBAColor>& nonHighlightedElemsColor) {
    VFSIM_ENTER("ACAPI_UserInput_SetElementHighlight");
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    ViewCall call;
    call.highlightSize = highlightedElems.GetSize();
    call.wireframe = wireframe3D.value_or(false);
    call.otherColor = nonHighlightedElemsColor;
    const char* op = "ACAPI_UserInput_SetElementHighlight";
    if (nonHighlightedElemsColor && !ValidColour(*nonHighlightedElemsColor))
        return Logged(*v, op, APIERR_BADPARS, call);
    vfsim::HighlightState h;
    for (const auto& [guid, colour] : highlightedElems) {
        if (!v->project->FindElement(guid) && !v->project->FindPart(guid))
            return Logged(*v, op, APIERR_BADID, call);
        if (!ValidColour(colour)) return Logged(*v, op, APIERR_BADPARS, call);
        h.table.emplace(guid, colour);
    }
    h.wireframe = call.wireframe;
    h.other = nonHighlightedElemsColor;
    v->highlight = std::move(h);
    return Logged(*v, op, NoError, call);
}

GSErrCode ACAPI_UserInput_ClearElementHighlight() {
    VFSIM_ENTER("ACAPI_UserInput_ClearElementHighlight");
    ViewRuntime* v = vfsim::CurrentView();
    if (!v) return APIERR_NOPLAN;
    v->highlight = {};
    return Logged(*v, "ACAPI_UserInput_ClearElementHighlight", NoError);
}
