// The model export: the elements visible in the 3D window become the bytes of a .glb file, with
// the counts, names and messages the model commands report or upload. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ACAPI_Model.h"
#include "Export/GlbWriter.h"
#include "GSRoot.h"
#include "Options/ModelExportOptions.h"

namespace Vantagefield {

struct ModelExportResult {
    GSErrCode err = NoError;   // host code of the failing step; 0 on success or when empty
    bool empty = false;        // nothing to export
    std::string message;       // the failure or what was empty; empty on success
    std::vector<uint8_t> glb;  // the file; empty unless the export succeeded
    GlbBuildStats stats;
    std::string projectName;  // project file name without its extension; empty when untitled
    std::string viewName;     // the current window's name when it is the 3D window
    std::string appVersion;   // "Archicad 27.1 build 4010"
    std::string fileName;     // proposed file name: a sanitised stem + ".glb"
    uint32_t visibleElements = 0;
    int32_t walkedElements = 0;
    int32_t zonesSkipped = 0;
    int32_t openingsSkipped = 0;
    int32_t siteSkipped = 0;
    uint64_t vegetationPolysSkipped = 0;
    int32_t outsideBuildingSkipped = 0;
    uint64_t outsideBuildingTriangles = 0;
    int32_t bodyExceptions = 0;
    uint64_t polygonExceptions = 0;
};

// The whole export; never throws. The host's selected 3D sight is the same afterwards. With a
// `copy`, the .glb goes to it as well while it is built (nothing when the export fails before).
ModelExportResult ExportVisible3DModelToGlb(const ModelExportOptions& options,
                                            GlbSink* copy = nullptr);

// A host string as UTF-8; empty for an empty string.
std::string ToUtf8(const GS::UniString& text);

// The name without one project-file extension (".pln", ".plp", ".pla", ".mod", ".tpl", matched
// without regard to case), unless the name is nothing but the extension.
std::string StripProjectExtension(const std::string& name);

// A text made fit for a file name: control bytes dropped, characters that file systems refuse
// replaced by '_', spaces, full stops and tabs trimmed at both ends, at most 80 bytes.
std::string SanitizeFileStem(const std::string& text);

// Holds the temporary sight of one export. When it ends, the previously selected sight is
// selected again (if the selection was changed) and the created sight deleted; errors of these
// calls are ignored, as there is nothing left to do about them.
class SightGuard {
public:
    SightGuard() = default;
    ~SightGuard() { End(); }
    SightGuard(const SightGuard&) = delete;
    SightGuard& operator=(const SightGuard&) = delete;

    // Creates the sight.
    GSErrCode Create();
    // Selects the created sight, keeping the one selected before.
    GSErrCode Select();
    // Restores and deletes now; later calls do nothing.
    void End() noexcept;

private:
    void* created_ = nullptr;  // the host's sights are opaque pointers
    void* previous_ = nullptr;
    bool selectionChanged_ = false;
};

}  // namespace Vantagefield
