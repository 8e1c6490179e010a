#include "Render/ViewState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "Render/Framing.h"

namespace vfsim {

namespace {

// Where the host looks from when the project stores no camera: from the south-west, above.
constexpr double kDefaultAzimuth = -125.0 * M_PI / 180.0;
constexpr double kDefaultElevation = 25.0 * M_PI / 180.0;

std::shared_ptr<ViewRuntime> StartView(const std::shared_ptr<Project>& project) {
    auto v = std::make_shared<ViewRuntime>();
    v->project = project.get();
    const ViewBlock& b = project->View();
    v->window.hSize = b.window.hSize;
    v->window.vSize = b.window.vSize;
    v->window.zoom = b.hasZoom ? b.window.zoom : FitZoom(b.window.hSize, b.window.vSize);
    v->projection = b.hasProjection ? b.projection
                                    : FrameBox(ModelBounds(*project), kDefaultAzimuth,
                                               kDefaultElevation, b.projection.persp.viewCone,
                                               b.window.hSize, b.window.vSize, 0.9);
    v->styles.assign(1, MakeStyle(b.style));
    v->currentStyle = 0;
    v->render = b.render;
    v->renderSets = b.renderSets;
    v->displayScale = b.displayScale;
    v->antiAlias = b.antiAlias;
    v->windowShown = v->window;
    v->projectionShown = v->projection;
    v->styleShown = v->styles[0];
    return v;
}

size_t FilesIn(const std::filesystem::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) ++n;
    return n;
}

bool WriteReplacing(const std::filesystem::path& file, const std::vector<UChar>& bytes) {
    std::filesystem::path tmp = file;
    tmp += ".vfsim-part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (ec) std::filesystem::remove(tmp, ec);
    return !ec;
}

bool FaultDue(ViewRuntime& v, PictureFault kind) {
    for (const auto& f : v.pictureFaults) {
        if (f.kind != kind) continue;
        const int k = v.saves - f.baseSaves;
        if (k == f.nth || (f.fromThen && k >= f.nth)) return true;
    }
    return false;
}

}  // namespace

ViewRuntime* CurrentView() {
    Host& host = Host::Get();
    std::shared_ptr<Project> project = host.GetProject();
    if (!project) return nullptr;
    // The weak owner tells a new project from an old one at the same address.
    static std::weak_ptr<Project> owner;
    std::lock_guard lock(host.Mutex());
    std::shared_ptr<ViewRuntime>& slot = host.S().view;
    if (!slot || owner.lock() != project) {
        slot = StartView(project);
        owner = project;
    }
    return slot.get();
}

RenderInput ShownInput(ViewRuntime& v, const GeneratedModel& model) {
    if (!v.textures) v.textures = TextureSet::Decode(*v.project);
    RenderInput in;
    in.project = v.project;
    in.model = &model;
    in.textures = &*v.textures;
    in.hSize = v.windowShown.hSize;
    in.vSize = v.windowShown.vSize;
    in.zoom = v.windowShown.zoom;
    in.projection = v.projectionShown;
    in.contours = v.styleShown.shadCont != APIShadContours_Off;
    const bool showsHighlight =
        v.styleShown.engineId == APIEngine_OpenGL && !v.highlightShown.Empty();
    in.highlight = showsHighlight ? &v.highlightShown : nullptr;
    in.sky = v.render.image.bkgSkyRGB;
    in.earth = v.render.image.bkgEarthRGB;
    in.displayScale = v.displayScale;
    in.antiAlias = v.antiAlias;
    return in;
}

bool RenderShown(ViewRuntime& v, RenderOutput* out, bool wantItems, std::string* error) {
    std::shared_ptr<const GeneratedModel> model = v.project->WindowModel();
    RenderInput in = ShownInput(v, *model);
    in.wantItems = wantItems;
    return RenderView(in, out, error);
}

void Rebuild(ViewRuntime& v) {
    v.windowShown = v.window;
    v.projectionShown = v.projection;
    Redraw(v);
}

void Redraw(ViewRuntime& v) {
    v.styleShown = v.styles[v.currentStyle];
    v.highlightShown = v.highlight;
}

std::string StyleName(const API_3DStyle& style) {
    const GS::uchar_t* end = std::find(std::begin(style.name), std::end(style.name), u'\0');
    return GS::UniString(std::u16string(std::begin(style.name), end)).ToUtf8();
}

void SetStyleName(API_3DStyle& style, const std::string& name) {
    const std::u16string units = GS::UniString::FromUtf8(name).Units();
    const size_t n = std::min(units.size(), std::size(style.name) - 1);
    std::fill(std::begin(style.name), std::end(style.name), u'\0');
    std::copy_n(units.begin(), n, style.name);
}

API_3DStyle MakeStyle(const StyleDef& def) {
    API_3DStyle s;
    SetStyleName(s, def.name);
    s.engineId = def.engine;
    s.model3D = API3DModel_Shading;
    s.shadCont = def.contours ? APIShadContours_Best : APIShadContours_Off;
    return s;
}

API_3DStyle* FindStyle(ViewRuntime& v, const std::string& name) {
    for (auto& s : v.styles)
        if (StyleName(s) == name) return &s;
    return nullptr;
}

API_3DWindowInfo HostWindow(const Window3D& w) {
    API_3DWindowInfo h;
    h.hSize = w.hSize;
    h.vSize = w.vSize;
    h.zoomScaleX = w.zoom.scaleH;
    h.zoomScaleY = w.zoom.scaleV;
    h.zoomDispX = w.zoom.offsetH;
    h.zoomDispY = w.zoom.offsetV;
    return h;
}

ZoomBlock ZoomOf(const API_3DWindowInfo& w) {
    return {w.zoomScaleX, w.zoomScaleY, w.zoomDispX, w.zoomDispY};
}

std::string DescribeHighlight(const HighlightState& h) {
    std::vector<std::string> rows;
    char buf[160];
    for (const auto& [guid, c] : h.table) {
        std::snprintf(buf, sizeof buf, " (%.17g,%.17g,%.17g,%.17g)", c.f_red, c.f_green, c.f_blue,
                      c.f_alpha);
        rows.push_back(GS::GuidToString(guid) + buf);
    }
    std::sort(rows.begin(), rows.end());
    std::string s = std::to_string(h.table.size()) + " element(s)";
    if (h.wireframe) s += ", wireframe";
    if (h.other) {
        std::snprintf(buf, sizeof buf, ", others (%.17g,%.17g,%.17g,%.17g)", h.other->f_red,
                      h.other->f_green, h.other->f_blue, h.other->f_alpha);
        s += buf;
    }
    for (const auto& r : rows) s += "; " + r;
    return s;
}

void Journal(ViewRuntime& v, ViewCall call) {
    call.tempFilesAlive = FilesIn(Host::Get().TempFolder());
    v.peakTempFiles = std::max(v.peakTempFiles, call.tempFilesAlive);
    v.journal.push_back(std::move(call));
}

GSErrCode SavePicture(ViewRuntime& v, PictureFormat format, int fileType,
                      const std::filesystem::path& file, ViewCall* call) {
    ++v.saves;
    call->fileType = fileType;
    call->path = file.string();
    RenderOutput r;
    std::string error;
    if (!RenderShown(v, &r, false, &error)) return APIERR_GENERAL;
    if (FaultDue(v, PictureFault::NarrowerByOne) && r.width > 1) {
        const Int32 w = r.width - 1;
        for (Int32 y = 0; y < r.height; ++y)
            std::copy_n(&r.rgb[static_cast<size_t>(y) * r.width * 3], static_cast<size_t>(w) * 3,
                        &r.rgb[static_cast<size_t>(y) * w * 3]);
        r.rgb.resize(static_cast<size_t>(w) * r.height * 3);
        r.width = w;
    }
    if (FaultDue(v, PictureFault::WrongFormat))
        format = format == PictureFormat::Png ? PictureFormat::Jpeg : PictureFormat::Png;
    PictureOptions o;
    o.bmp32 = v.form.bmp32;
    o.bmpTopDown = v.form.bmpTopDown;
    o.jpegProgressive = v.form.jpegProgressive;
    o.jpegApp1 = v.form.jpegApp1;
    std::vector<UChar> bytes;
    if (!EncodePicture(format, r.rgb.data(), r.width, r.height, o, &bytes, &error))
        return APIERR_GENERAL;
    if (FaultDue(v, PictureFault::EmptyFile)) bytes.clear();
    if (FaultDue(v, PictureFault::TruncatedFile)) bytes.resize(bytes.size() / 2);
    if (!WriteReplacing(file, bytes)) return APIERR_GENERAL;
    call->pixelWidth = r.width;
    call->pixelHeight = r.height;
    if (FaultDue(v, PictureFault::ResizedAfter)) {
        v.window.hSize = std::max<Int16>(1, static_cast<Int16>(v.window.hSize - 1));
        v.window.vSize = std::max<Int16>(1, static_cast<Int16>(v.window.vSize - 1));
        v.windowShown.hSize = v.window.hSize;
        v.windowShown.vSize = v.window.vSize;
    }
    return NoError;
}

}  // namespace vfsim
