// The simulated host's 3D window: its settings and what it shows, the render image settings, the
// display scale, picture faults and the journal of view calls. Internal to the simulator; tests
// reach it through SimHost.h (namespace vfsim::view).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Core/HostState.h"
#include "Project/Project.h"
#include "Render/Picture.h"
#include "Render/Rasterizer.h"

namespace vfsim {

struct ViewRuntime {
    const Project* project = nullptr;  // the project it was started from

    // Settings.
    Window3D window;
    Projection projection;
    std::vector<API_3DStyle> styles;  // the project's style definitions, names unique
    size_t currentStyle = 0;          // index into styles
    bool styleModifyRight = true;     // Teamwork: the user may modify 3D styles
    HighlightState highlight;
    // What the window shows.
    Window3D windowShown;
    Projection projectionShown;
    API_3DStyle styleShown;
    HighlightState highlightShown;

    RenderImageSet render;
    std::vector<RenderImageSet> renderSets;
    int displayScale = 1;
    bool antiAlias = false;
    PictureForm form;
    bool showAllLeavesWindow = false;
    std::optional<TextureSet> textures;

    struct PlannedPictureFault {
        PictureFault kind;
        int nth = 1;
        bool fromThen = false;
        int baseSaves = 0;
    };
    std::vector<PlannedPictureFault> pictureFaults;
    int saves = 0;

    std::vector<ViewCall> journal;
    size_t peakTempFiles = 0;
};

// The 3D window of the open project, started from its view block on first use; null without a
// project. Main thread only, like the host operations.
ViewRuntime* CurrentView();
// The model the 3D window draws and the render input for what the window shows.
RenderInput ShownInput(ViewRuntime& v, const GeneratedModel& model);
// Renders what the window shows at the window's pixel size.
bool RenderShown(ViewRuntime& v, RenderOutput* out, bool wantItems, std::string* error);
// The rebuild and the redraw: what the window shows follows the settings.
void Rebuild(ViewRuntime& v);
void Redraw(ViewRuntime& v);
// The name of a style (UTF-8) and a style made from the project file's form.
std::string StyleName(const API_3DStyle& style);
void SetStyleName(API_3DStyle& style, const std::string& name);
API_3DStyle MakeStyle(const StyleDef& def);
// The definition of that name; null when there is none.
API_3DStyle* FindStyle(ViewRuntime& v, const std::string& name);
// The host's records made from what it keeps, and back.
API_3DWindowInfo HostWindow(const Window3D& w);
ZoomBlock ZoomOf(const API_3DWindowInfo& w);
// A complete description of a highlight (restore checks compare these).
std::string DescribeHighlight(const HighlightState& h);
// Appends a journal entry, noting the files alive in the temporary folder.
void Journal(ViewRuntime& v, ViewCall call);
// Writes the window as a picture (faults applied); returns a host error code.
GSErrCode SavePicture(ViewRuntime& v, PictureFormat format, int fileType,
                      const std::filesystem::path& file, ViewCall* call);

}  // namespace vfsim
