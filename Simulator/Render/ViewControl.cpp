// The simulator's own handles on the 3D window (SimHost.h, namespace vfsim::view): what vfsim and
// the tests use to look at it and to change it as a user would.
#include <algorithm>
#include <array>

#include "Render/Framing.h"
#include "Render/ViewState.h"

namespace vfsim::view {

namespace {

// Sets *v in either case, to null when no project is open, and here error may be null. The
// functions that can report a failure call it first and go on only when it returns true.
bool NeedView(ViewRuntime** v, std::string* error) {
    *v = CurrentView();
    if (!*v && error) *error = "no project is open";
    return *v != nullptr;
}

// Of a pixel's 2 x 2 samples (top left first), the entry drawn in most of them, the first of those
// tied, and another one tied with it.
void MostDrawn(const std::array<UInt32, 4>& e, UInt32* most, UInt32* tied) {
    // Each sample is counted against all four, itself included, so a count runs from 1 to 4. For
    // {5, 7, 7, 7} the counts are 1, 3, 3, 3 and 7 wins.
    int count[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) count[i] += e[i] == e[j];
    int best = 0;
    // The strict comparison keeps the earliest sample among equal counts, which makes the choice
    // repeatable.
    for (int i = 1; i < 4; ++i)
        if (count[i] > count[best]) best = i;
    *most = e[best];
    // For {5, 7, 7, 5} all counts are 2: 5 is the most drawn and 7 the tied one. Without a tie
    // *tied is not written, so the caller has to preset it. If several entries tie, only the first
    // other one is given.
    for (int i = 0; i < 4; ++i)
        if (count[i] == count[best] && e[i] != e[best]) {
            *tied = e[i];
            return;
        }
}

}  // namespace

std::vector<ViewCall> Journal() {
    ViewRuntime* v = CurrentView();
    return v ? v->journal : std::vector<ViewCall>{};
}

// Resets the peak of temporary files along with the journal, so both cover the same stretch of
// calls.
void ClearJournal() {
    if (ViewRuntime* v = CurrentView()) {
        v->journal.clear();
        v->peakTempFiles = 0;
    }
}

size_t PeakTempFiles() {
    ViewRuntime* v = CurrentView();
    return v ? v->peakTempFiles : 0;
}

// An nth below 1 is raised to 1. The present value of saves is stored with the fault as a
// reference point, and faults planned earlier stay in the list.
void PlanPictureFault(PictureFault kind, int nth, bool fromThen) {
    if (ViewRuntime* v = CurrentView())
        v->pictureFaults.push_back({kind, std::max(nth, 1), fromThen, v->saves});
}

void SetPictureForm(const PictureForm& form) {
    if (ViewRuntime* v = CurrentView()) v->form = form;
}

// Accepts 1 and 2 only; any other scale is refused and the old one stays.
bool SetDisplayScale(int scale) {
    ViewRuntime* v = CurrentView();
    if (!v || (scale != 1 && scale != 2)) return false;
    v->displayScale = scale;
    return true;
}

// Returns 0 without a project, a value that SetDisplayScale never accepts.
int DisplayScale() {
    ViewRuntime* v = CurrentView();
    return v ? v->displayScale : 0;
}

bool SetAntiAlias(bool on) {
    ViewRuntime* v = CurrentView();
    if (!v) return false;
    v->antiAlias = on;
    return true;
}

void SetShowAllLeavesWindow(bool on) {
    if (ViewRuntime* v = CurrentView()) v->showAllLeavesWindow = on;
}

// Renders what the window shows with item numbers switched on, then translates the renderer's item
// numbers into numbers of elements or parts, where several items may share one.
bool Truth(TruthRender* out, std::string* error) {
    ViewRuntime* v = nullptr;
    if (!NeedView(&v, error)) return false;
    // The shared pointer holds the model until the end of the function; the render input and the
    // loops below refer to it.
    std::shared_ptr<const GeneratedModel> model = v->project->WindowModel();
    RenderInput in = ShownInput(*v, *model);
    in.wantItems = true;
    RenderOutput r;
    if (!RenderView(in, &r, error)) return false;
    out->width = r.width;
    out->height = r.height;
    out->rgb = std::move(r.rgb);
    // Entry 0 stands for the background, so real entries start at 1 and a pixel's number indexes
    // the list directly.
    out->entries.assign(1, {});
    std::unordered_map<API_Guid, UInt32> byGuid;
    std::vector<UInt32> ofItem(model->items.size());
    for (size_t i = 0; i < model->items.size(); ++i) {
        const auto& item = model->items[i];
        TruthRender::Entry e;
        // A component with a GUID of its own becomes its own entry, with the element as owner.
        // Otherwise the element itself is the entry and has no owner.
        if (item.component->guid != API_Guid{}) {
            e = {item.component->guid, item.component->partType, item.element->guid};
        } else {
            e = {item.element->guid, item.element->type, API_Guid{}};
        }
        // The number offered is the index that the entry gets if it is new; for a known GUID,
        // emplace leaves the old number in place. Items with the GUIDs A, B, A get 1, 2, 1.
        auto [it, fresh] = byGuid.emplace(e.guid, static_cast<UInt32>(out->entries.size()));
        if (fresh) out->entries.push_back(e);
        ofItem[i] = it->second;
    }
    // The renderer numbers items from 1 and uses 0 for the background, hence the shift by one.
    const auto entryOf = [&](UInt32 item) { return item == 0 ? 0 : ofItem[item - 1]; };
    out->pixels.resize(r.items.size());
    out->tied.clear();
    if (r.sampleItems.empty()) {
        for (size_t p = 0; p < r.items.size(); ++p) out->pixels[p] = entryOf(r.items[p]);
        return true;
    }
    // MostDrawn writes a tie only where there is one, so each pixel starts out as not tied.
    out->tied.assign(r.items.size(), TruthRender::kNoTie);
    const size_t w = static_cast<size_t>(r.width);
    for (size_t p = 0; p < r.items.size(); ++p) {
        // A sample row is 2w long and each pixel row covers two of them, which gives 4w per pixel
        // row. With w = 4, pixel 5 is in row 1, column 1: s0 = 16 + 2 = 18, and the sample below
        // it is 18 + 8 = 26.
        const size_t s0 = (p / w) * 4 * w + (p % w) * 2;  // the top-left sample
        const std::array<UInt32, 4> e = {entryOf(r.sampleItems[s0]), entryOf(r.sampleItems[s0 + 1]),
                                         entryOf(r.sampleItems[s0 + 2 * w]),
                                         entryOf(r.sampleItems[s0 + 2 * w + 1])};
        MostDrawn(e, &out->pixels[p], &out->tied[p]);
    }
    return true;
}

bool SetWindowSize(Int16 hSize, Int16 vSize, std::string* error) {
    ViewRuntime* v = nullptr;
    if (!NeedView(&v, error)) return false;
    if (hSize < 1 || vSize < 1) return *error = "the window size is at least 1 x 1", false;
    // A resized window keeps its view: the same horizontal extent, centred as before.
    const ZoomBlock z = v->window.zoom;
    // The cast avoids integer division, which would turn 800 / 1600 into 0.
    const double k = static_cast<double>(hSize) / v->window.hSize;
    // The view-plane point at the window's centre, from the old size and zoom. With hSize 800,
    // scaleH 100 and offsetH 300 it is (400 - 300) / 100 = 1. At a new width of 1600 the scale
    // becomes 200 and the offset 800 - 1 * 200 = 600, so the centre still shows 1.
    const double cx = (v->window.hSize / 2.0 - z.offsetH) / z.scaleH;
    const double cy = (-v->window.vSize / 2.0 - z.offsetV) / z.scaleV;
    v->window.zoom.scaleH = z.scaleH * k;
    // The vertical scale follows the width ratio too, which keeps the proportions; a changed
    // height therefore shows more or less of the view.
    v->window.zoom.scaleV = z.scaleV * k;
    v->window.zoom.offsetH = hSize / 2.0 - cx * v->window.zoom.scaleH;
    v->window.zoom.offsetV = -vSize / 2.0 - cy * v->window.zoom.scaleV;
    // The sizes are stored last because the lines above still need the old ones.
    v->window.hSize = hSize;
    v->window.vSize = vSize;
    Rebuild(*v);
    return true;
}

std::vector<std::string> NamedViews() {
    std::vector<std::string> names;
    if (ViewRuntime* v = CurrentView())
        for (const auto& nv : v->project->View().views) names.push_back(nv.name);
    return names;
}

bool ApplyNamedView(const std::string& name, std::string* error) {
    ViewRuntime* v = nullptr;
    if (!NeedView(&v, error)) return false;
    for (const auto& nv : v->project->View().views) {
        if (nv.name != name) continue;
        v->projection = nv.projection;
        // A view stored without a zoom is fitted to the window's present size.
        v->window.zoom = nv.hasZoom ? nv.zoom : FitZoom(v->window.hSize, v->window.vSize);
        Rebuild(*v);
        return true;
    }
    *error = "the project has no view named '" + name + "'";
    return false;
}

bool SetProjection(const Projection& projection, std::string* error) {
    ViewRuntime* v = nullptr;
    if (!NeedView(&v, error)) return false;
    v->projection = projection;
    Rebuild(*v);
    return true;
}

bool SetEngine(Int32 engine, std::string* error) {
    ViewRuntime* v = nullptr;
    if (!NeedView(&v, error)) return false;
    // Changes the definition of the current style itself, so the engine stays with that style when
    // another one is chosen later.
    v->styles[v->currentStyle].engineId = engine;
    Redraw(*v);
    return true;
}

bool AddStyle(const StyleDef& style, std::string* error) {
    ViewRuntime* v = nullptr;
    if (!NeedView(&v, error)) return false;
    // Names have to be unique because styles are looked up by name, here as well as in the restore
    // checks.
    if (style.name.empty() || FindStyle(*v, style.name))
        return *error = "a style needs a name of its own", false;
    // Growing the vector may move the styles, so a pointer obtained from FindStyle does not
    // survive this call. The current style is kept as an index and stays valid.
    v->styles.push_back(MakeStyle(style));
    return true;
}

bool SetCurrentStyle(const std::string& name, std::string* error) {
    ViewRuntime* v = nullptr;
    if (!NeedView(&v, error)) return false;
    const API_3DStyle* s = FindStyle(*v, name);
    if (!s) return *error = "the project has no style named '" + name + "'", false;
    // The subtraction turns the pointer into an index, which requires that FindStyle points into
    // v->styles itself.
    v->currentStyle = static_cast<size_t>(s - v->styles.data());
    Redraw(*v);
    return true;
}

void SetStyleModifyRight(bool granted) {
    if (ViewRuntime* v = CurrentView()) v->styleModifyRight = granted;
}

bool SetSafeFrame(Int16 width, Int16 height, bool on, std::string* error) {
    ViewRuntime* v = nullptr;
    if (!NeedView(&v, error)) return false;
    if (width < 0 || height < 0) return *error = "the render size is not negative", false;
    v->render.image.hSize = width;
    v->render.image.vSize = height;
    v->render.image.scaleType = on ? 1 : 0;
    return true;
}

bool SaveWindow(const std::filesystem::path& file, std::string* error) {
    ViewRuntime* v = nullptr;
    if (!NeedView(&v, error)) return false;
    std::string ext = file.extension().string();
    // The extension is compared in lower case, so ".JPG" works too. The lambda takes an unsigned
    // char because std::tolower is undefined for negative values other than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    PictureFormat format;
    if (ext == ".jpg" || ext == ".jpeg")
        format = PictureFormat::Jpeg;
    else if (ext == ".png")
        format = PictureFormat::Png;
    else if (ext == ".bmp")
        format = PictureFormat::Bmp;
    else
        return *error = "a picture file ends in .jpg, .jpeg, .png or .bmp", false;
    ViewCall call;
    const int type = format == PictureFormat::Jpeg ? 19 : format == PictureFormat::Png ? 16 : 17;
    if (SavePicture(*v, format, type, file, &call) != NoError)
        return *error = "cannot write " + file.string(), false;
    return true;
}

int LiveLocations() {
    return LiveHandedOut();
}

}  // namespace vfsim::view
