// The window's truth as files, for checks that run outside the simulator: a PNG whose pixel holds
// the number of the element drawn there (R, G, B as its high, middle and low byte; 0 is the
// background), and a JSON file beside it naming each number's element and stating the window, the
// display scale, the render safe frame and the elements the host lists as shown in 3D, in its list
// order. With anti-aliasing a pixel's number is the element drawn in most of its samples; "ties"
// lists [pixel, number] for the pixels where another one is drawn in as many.
#include <fstream>
#include <nlohmann/json.hpp>

#include "Core/SimHost.h"
#include "GSRoot.h"
#include "Project/Png.h"
#include "Render/ViewState.h"

namespace vfsim::view {

namespace {

std::string TypeName(API_ElemTypeID type) {
    const char* name = ElemTypeName(type);
    return name ? name : "";
}

std::string GuidText(const API_Guid& g) {
    return g == API_Guid{} ? "" : GS::GuidToString(g);
}

nlohmann::json Description(const ViewRuntime& v, const TruthRender& t) {
    nlohmann::json entries = nlohmann::json::array();
    for (const TruthRender::Entry& e : t.entries)
        entries.push_back(
            {{"guid", GuidText(e.guid)}, {"type", TypeName(e.type)}, {"owner", GuidText(e.owner)}});
    nlohmann::json elements = nlohmann::json::array();
    for (const Element& e : v.project->Elements())
        if (e.shownIn3D)
            elements.push_back({{"guid", GuidText(e.guid)}, {"type", TypeName(e.type)}});
    // The pixels where another element covers as much as the one numbered (anti-aliasing).
    nlohmann::json ties = nlohmann::json::array();
    for (size_t p = 0; p < t.tied.size(); ++p)
        if (t.tied[p] != TruthRender::kNoTie) ties.push_back({p, t.tied[p]});
    return {{"width", t.width},
            {"height", t.height},
            {"window", {{"width", v.window.hSize}, {"height", v.window.vSize}}},
            {"displayScale", v.displayScale},
            {"safeFrame",
             {{"width", v.render.image.hSize},
              {"height", v.render.image.vSize},
              {"on", v.render.image.scaleType == 1}}},
            {"entries", std::move(entries)},
            {"ties", std::move(ties)},
            {"elements", std::move(elements)}};
}

}  // namespace

bool SaveTruth(const std::filesystem::path& file, std::string* error) {
    if (file.extension() != ".png") return *error = "the truth picture's name ends in .png", false;
    TruthRender t;
    if (!Truth(&t, error)) return false;
    const ViewRuntime* v = CurrentView();
    if (t.entries.size() > 0xFFFFFF) return *error = "more elements than 24 bits number", false;
    std::vector<UChar> rgb(t.pixels.size() * 3);
    for (size_t p = 0; p < t.pixels.size(); ++p) {
        rgb[p * 3] = static_cast<UChar>(t.pixels[p] >> 16);
        rgb[p * 3 + 1] = static_cast<UChar>(t.pixels[p] >> 8);
        rgb[p * 3 + 2] = static_cast<UChar>(t.pixels[p]);
    }
    if (!png::Write(file, t.width, t.height, 3, rgb.data(), error)) return false;
    std::filesystem::path json = file;
    json.replace_extension(".json");
    std::ofstream out(json, std::ios::binary | std::ios::trunc);
    out << Description(*v, t).dump(1) << '\n';
    out.close();
    if (!out) return *error = "cannot write " + json.string(), false;
    return true;
}

}  // namespace vfsim::view
