/*
 * Runs a whole export in one call: it reads the names, collects triangles while a temporary sight
 * is selected, then writes the .glb from the triangle store alone. ExportVisible3DModelToGlb
 * drives the steps, and one ModelExportResult passes through them, picking up names, counts, the
 * host error and the message. SightGuard must be created, then selected, before the model is
 * generated, and is ended before the file is built. Each step that fails or finds nothing fills in
 * the result and stops the export there.
 */
#include "Export/ModelExport.h"

#include <cstdio>
#include <string_view>

#include "ACAPI_Environment.h"
#include "ACAPI_Model.h"
#include "Export/ModelExportInternal.h"
#include "Logger/Logger.h"
#include "ModelerAPI.h"
#include "Text/CLocaleFormat.h"

namespace Vantagefield {

namespace {

constexpr const char* kGenerator = "Vantagefield AI for ARCHICAD 0.2.0";
// This filter decides what is exported: the list made with it is what the model is generated from.
constexpr API_ElemFilterFlags kVisibleIn3D = APIFilt_In3D | APIFilt_OnVisLayer;  // 10
// Serves the log line only. Its count minus the visible one gives the 3D-capable elements kept out
// by their layer.
constexpr API_ElemFilterFlags kShownIn3D = APIFilt_In3D;                         // 8

std::string Decimal(GSErrCode err) {
    return std::to_string(err);
}

void LogInfoLine(const std::string& text) {
    Logger::Get().Log(LogLevel::INFO, text);
}

std::string SummaryLine(const ModelExportResult& r, size_t glbBytes) {
    // Holds the longest possible text: coordinates up to 1.7e38 give an extent of at most 39
    // digits, so 46 characters with the point and six decimals; three of those, two separators and
    // the terminating zero take 145.
    char bbox[160];
    FormatC(bbox, sizeof bbox, "%.6f x %.6f x %.6f", r.stats.bbox[0], r.stats.bbox[1],
            r.stats.bbox[2]);
    return "ModelExport: " + std::to_string(r.stats.triangles) + " triangles exported (" +
           std::to_string(r.stats.degenerateDropped) + " degenerate, " +
           std::to_string(r.stats.nonFiniteDropped) + " non-finite dropped), bbox " + bbox +
           " m, glb " + std::to_string(glbBytes) + " bytes, " + std::to_string(r.stats.vertices) +
           " verts, " + std::to_string(r.stats.primitives) + " materials, " +
           std::to_string(r.stats.textures) + " textures (" +
           std::to_string(r.stats.textureBytes / 1024) + " KB)";
}

// The contributing count is a parameter because the result record has no field for it; the other
// counts come from the record.
std::string WalkLine(const ModelExportResult& r, int32_t contributing) {
    return "ModelExport: walked " + std::to_string(r.walkedElements) + " model element(s); " +
           std::to_string(contributing) +
           " contributed geometry; zones skipped=" + std::to_string(r.zonesSkipped) +
           ", openings skipped=" + std::to_string(r.openingsSkipped) +
           ", site/terrain skipped=" + std::to_string(r.siteSkipped) +
           ", vegetation polys skipped=" + std::to_string(r.vegetationPolysSkipped) +
           ", outside building skipped=" + std::to_string(r.outsideBuildingSkipped) + " (" +
           std::to_string(r.outsideBuildingTriangles) + " tris)" +
           ", body exc=" + std::to_string(r.bodyExceptions) +
           ", polygon exc=" + std::to_string(r.polygonExceptions);
}

// Project name, view name, application version and the proposed file name. Failures of these
// host calls leave the name out.
void ReadNames(ModelExportResult& result) {
    {
        // The record owns what the host allocated in it and deletes it here, on every path.
        API_ProjectInfo project;
        // An untitled project leaves projectName empty, which makes the file name below fall back
        // to the view name.
        if (ACAPI_ProjectOperation_Project(&project) == NoError && !project.untitled &&
            project.projectName != nullptr && !project.projectName->IsEmpty())
            result.projectName = StripProjectExtension(ToUtf8(*project.projectName));
    }

    API_WindowInfo window{};
    if (ACAPI_Window_GetCurrentWindow(&window) == NoError && window.typeID == APIWind_3DModelID)
        result.viewName = ToUtf8(GS::UniString(window.name));

    // A release that cannot be read leaves the record at zero: "Archicad 0.0 build 0".
    API_ServerApplicationInfo release;
    ACAPI_GetReleaseNumber(&release);
    result.appVersion = "Archicad " + std::to_string(release.mainVersion) + "." +
                        std::to_string(release.releaseVersion) + " build " +
                        std::to_string(release.buildNum);

    // The fallback tests the sanitised text, not the raw one: a project called " .. " is trimmed
    // to nothing, so the view name is tried next, then the fixed stem.
    std::string stem = SanitizeFileStem(result.projectName);
    if (stem.empty()) stem = SanitizeFileStem(result.viewName);
    if (stem.empty()) stem = "archicad-model";
    result.fileName = stem + ".glb";
}

// Steps that run while the export's own sight is selected. Returns false with result.err and
// result.message set when the export ends there; the sight is restored by the caller's guard.
bool WalkInOwnSight(const ModelExportOptions& options, SightGuard& guard, GlbBuilder& builder,
                    ModelExportResult& result) {
    result.err = guard.Create();
    if (result.err != NoError) {
        result.message = "could not create a 3D sight (err " + Decimal(result.err) + ")";
        return false;
    }
    // Selection has to come before generation, since the model is read back further down from
    // whichever sight is selected.
    result.err = guard.Select();
    if (result.err != NoError) {
        result.message = "could not select the 3D sight (err " + Decimal(result.err) + ")";
        return false;
    }

    GS::Array<API_Guid> visible;
    result.err = ACAPI_Element_GetElemList(API_ElemType{}, &visible, kVisibleIn3D, API_Guid{});
    if (result.err != NoError) {
        result.message = "could not list the 3D-visible elements (err " + Decimal(result.err) + ")";
        return false;
    }
    result.visibleElements = visible.GetSize();

    {
        GS::Array<API_Guid> shown;
        // A failure here costs only the log line; result.err is left alone and the export goes on.
        if (ACAPI_Element_GetElemList(API_ElemType{}, &shown, kShownIn3D, API_Guid{}) == NoError)
            LogInfoLine("ModelExport: 3D-capable elements=" + std::to_string(shown.GetSize()) +
                        ", on a visible layer=" + std::to_string(result.visibleElements));
    }

    // Nothing visible counts as an outcome, not an error: callers see err 0 and must look at
    // `empty` to tell it from a finished export.
    if (result.visibleElements == 0) {
        result.err = NoError;
        result.empty = true;
        result.message = "nothing is visible in 3D";
        return false;
    }

    result.err = ACAPI_ModelAccess_GenerateModelWithSeparateComponents(visible);
    if (result.err != NoError) {
        result.message = "could not generate the 3D model (err " + Decimal(result.err) + ")";
        return false;
    }

    // The model is released before the guard restores the sight it was read from.
    ModelerAPI::Model model;
    result.err = ACAPI_Sight_GetSelectedSightModel(model);
    if (result.err != NoError) {
        result.message = "could not read the generated 3D model (err " + Decimal(result.err) + ")";
        return false;
    }
    if (model.GetElementCount() < 1) {
        result.err = NoError;
        result.empty = true;
        result.message = "the generated 3D model is empty";
        return false;
    }

    // Must run while the model is alive. The triangles go into the builder, which outlives both
    // the model and the sight, and the skip counts go into the result.
    const int32_t contributing = CollectTriangles(model, options, builder, result);
    LogInfoLine(WalkLine(result, contributing));
    return true;
}

}  // namespace

std::string ToUtf8(const GS::UniString& text) {
    if (text.IsEmpty()) return std::string();
    // The converted text belongs to this object, so it is kept in a named local until the
    // std::string has copied it.
    const GS::UniString::CStr bytes = text.ToCStr();
    return std::string(bytes.Get());  // up to the terminating zero
}

std::string StripProjectExtension(const std::string& name) {
    // Entries must be lower case, because only the name's characters are folded before comparing.
    static constexpr std::string_view kExts[] = {".pln", ".plp", ".pla", ".mod", ".tpl"};
    for (std::string_view ext : kExts) {
        // With `<=`, a name that is just ".pln" is kept whole instead of becoming empty.
        if (name.size() <= ext.size()) continue;
        const size_t at = name.size() - ext.size();
        bool same = true;
        for (size_t i = 0; i < ext.size() && same; ++i) {
            char c = name[at + i];
            // Folds ASCII letters only, so the locale plays no part and bytes of multi-byte UTF-8
            // characters stay as they are. "House.PLN" has 9 bytes, so comparison starts at 5 and
            // the result is "House".
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == ext[i];
        }
        // Returns at the first match, so a single extension is removed: "a.pln.pla" becomes
        // "a.pln".
        if (same) return name.substr(0, at);
    }
    return name;
}

std::string SanitizeFileStem(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the `< 0x20`
        // test, dropping every non-ASCII letter.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;
        constexpr std::string_view kRefused = "\"*/:<>?\\|";
        out += kRefused.find(ch) == std::string_view::npos ? ch : '_';
    }
    // Trimming follows replacement: " Plan: A/B. " first becomes " Plan_ A_B. " and then "Plan_
    // A_B". Text made only of these characters ends up empty, which ReadNames relies on for its
    // fallbacks.
    auto trimmed = [](char c) { return c == ' ' || c == '.' || c == '\t'; };
    size_t begin = 0;
    while (begin < out.size() && trimmed(out[begin])) ++begin;
    size_t end = out.size();
    while (end > begin && trimmed(out[end - 1])) --end;
    out = out.substr(begin, end - begin);
    if (out.size() > 80) out.resize(80);
    return out;
}

GSErrCode SightGuard::Create() {
    const GSErrCode err = ACAPI_Sight_CreateSight(&created_);
    if (err != NoError) created_ = nullptr;  // nothing to delete later
    return err;
}

GSErrCode SightGuard::Select() {
    // A local receives the old selection, so a failed call changes no member and End() will not
    // try to restore anything.
    void* previous = nullptr;
    const GSErrCode err = ACAPI_Sight_SelectSight(created_, &previous);
    if (err == NoError) {
        previous_ = previous;
        selectionChanged_ = true;
    }
    return err;
}

// The earlier sight is selected again before the created one is deleted, so the sight being
// deleted is no longer the selected one. Each member is reset as it is handled, which lets the
// destructor run after an explicit call. If only Create() succeeded, just the deletion happens.
void SightGuard::End() noexcept {
    if (selectionChanged_) {
        selectionChanged_ = false;
        if (previous_ != nullptr) static_cast<void>(ACAPI_Sight_SelectSight(previous_, nullptr));
    }
    if (created_ != nullptr) {
        static_cast<void>(ACAPI_Sight_DeleteSight(created_));
        created_ = nullptr;
    }
}

ModelExportResult ExportVisible3DModelToGlb(const ModelExportOptions& options, GlbSink* copy) {
    // Declared outside the try block so that the handler can still return the names and counts
    // gathered before an exception.
    ModelExportResult result;
    try {
        GlbBuilder builder;
        ReadNames(result);
        {
            SightGuard guard;
            const bool walked = WalkInOwnSight(options, guard, builder, result);
            // Ends the sight before the file is built, as the builder no longer needs the model.
            // If the walk throws, the destructor does this instead.
            guard.End();
            if (!walked) return result;
        }

        // Elements may exist and still leave no triangles, when all were skipped by the walk or
        // refused by the builder.
        if (builder.TriangleCount() == 0) {
            result.err = NoError;
            result.empty = true;
            result.message = "no triangles were produced";
            return result;
        }

        std::string error;
        const bool built =
            copy ? builder.BuildAndRelease(kGenerator, result.glb, result.stats, error, *copy)
                 : builder.BuildAndRelease(kGenerator, result.glb, result.stats, error);
        if (!built) {
            // The builder reports its reason as text only, so a general host code stands in for
            // it.
            result.err = APIERR_GENERAL;
            result.message = error;
            result.glb.clear();
            return result;
        }
        LogInfoLine(SummaryLine(result, result.glb.size()));
    } catch (...) {
        result.err = APIERR_GENERAL;
        // Swapping with a temporary frees the buffer, where clear() would keep its capacity; this
        // leaves memory for the message below and keeps the rule that glb is empty unless the
        // export succeeded.
        std::vector<uint8_t>().swap(result.glb);
        // The handler itself must not throw, even when memory ran out.
        try {
            // Assigning this text may itself allocate and throw; err is already set by then, so
            // the caller still sees a failure, if without this message.
            result.message = "an unexpected error occurred while reading the 3D model";
            Logger::Get().Log(LogLevel::ERROR, "ModelExport: exception during export");
        } catch (...) {
        }
    }
    return result;
}

}  // namespace Vantagefield
