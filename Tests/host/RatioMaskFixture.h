// The mask renderer inside the simulated host: projects built in code or loaded from the samples,
// the renderer run with the host's restore point checked after every call, the mask PNG read back
// with libpng, the log read back, and the mask a perfect renderer would make, built from the
// host's own record of which element covers each pixel.
#pragma once

#include <png.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ACAPI_Model.h"
#include "ACAPI_View.h"
#include "Core/SimHost.h"
#include "Extract/CategoryPalette.h"
#include "Extract/RatioMask.h"
#include "Logger/Logger.h"
#include "MaskAgreement.h"
#include "ModelExportFixture.h"
#include "Project/ProjectFile.h"
#include "TestSupport.h"

namespace rmtest {

namespace fs = std::filesystem;
using Vantagefield::CameraParams;
using Vantagefield::MaskOptions;
using Vantagefield::MaskResult;
using Vantagefield::Rgb8;

// The element types the mask colours, in the order it lists them, with their category's palette
// index; everything else is drawn in index 14.
struct TypeIndex {
    API_ElemTypeID type;
    int32_t category;
};
inline constexpr std::array<TypeIndex, 15> kListedTypes = {{
    {API_WallID, 0},
    {API_SlabID, 1},
    {API_RoofID, 2},
    {API_ColumnID, 3},
    {API_BeamID, 4},
    {API_WindowID, 5},
    {API_DoorID, 6},
    {API_CurtainWallID, 7},
    {API_RailingID, 8},
    {API_ObjectID, 9},
    {API_LampID, 9},
    {API_StairID, 10},
    {API_MeshID, 11},
    {API_ShellID, 12},
    {API_MorphID, 13},
}};
constexpr int32_t kOtherIndex = 14;

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
    Rgb8 At(int32_t x, int32_t y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Decodes a PNG file with libpng; width 0 when it does not decode.
inline Image ReadPng(const fs::path& file) {
    Image img;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return img;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return img;
    }
    img.width = static_cast<int32_t>(image.width);
    img.height = static_cast<int32_t>(image.height);
    img.rgb = std::move(rgb);
    return img;
}

// What a perfect mask shows: per element (or part) drawn, its palette index; -1 is background.
struct ExpectedMask {
    std::map<API_Guid, int32_t, bool (*)(const API_Guid&, const API_Guid&)> byElement{
        [](const API_Guid& a, const API_Guid& b) { return std::memcmp(&a, &b, sizeof a) < 0; }};
    std::set<int32_t> used;  // indices the mask may hold
    int32_t categories = 0;
};

// Lists the 3D-visible elements of the coloured types through the host and gives each the index
// the mask assigns: its category's, or per element 15, 16, ... in list order, 15 again after 2196.
inline ExpectedMask Expected(bool perElement) {
    ExpectedMask e;
    std::set<int32_t> categories;
    int32_t next = Vantagefield::kFirstInstanceIndex;
    for (const TypeIndex& t : kListedTypes) {
        GS::Array<API_Guid> ids;
        if (ACAPI_Element_GetElemList(API_ElemType{t.type}, &ids, APIFilt_In3D) != NoError)
            continue;
        if (!ids.IsEmpty()) categories.insert(t.category);
        for (const API_Guid& g : ids) {
            int32_t index = t.category;
            if (perElement) {
                if (next == Vantagefield::kPaletteSize) next = Vantagefield::kFirstInstanceIndex;
                index = next++;
            }
            e.byElement[g] = index;
            e.used.insert(index);
        }
    }
    e.used.insert(kOtherIndex);
    e.categories = static_cast<int32_t>(categories.size());
    return e;
}

// The palette index the truth gives a truth entry: a part listed by itself keeps its own, else it
// takes its owner's; an element the mask does not list is Other; the background is -1.
inline int32_t TruthIndex(const ExpectedMask& e, const vfsim::TruthRender& truth, UInt32 entry) {
    if (entry == 0) return -1;
    const auto& en = truth.entries[entry];
    auto it = e.byElement.find(en.guid);
    if (it == e.byElement.end() && en.owner != API_Guid{}) it = e.byElement.find(en.owner);
    return it == e.byElement.end() ? kOtherIndex : it->second;
}

inline bool IsPaletteColour(Rgb8 c, int32_t index) {
    return index >= 0 && c == Vantagefield::ColorForIndex(index);
}

inline uint32_t Packed(Rgb8 c) {
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// The mask against the truth of the window it was captured from. The mask may be the capture
// scaled k times and then cropped to `frame`: its pixel (x, y) shows the window's pixel
// ((x + frame.x) / k, (y + frame.y) / k). A pixel lies on an element edge when any of its eight
// neighbours in the truth shows something else (or lies outside the window).
struct Comparison {
    size_t nonEdge = 0;
    size_t agree = 0;
    size_t foreign = 0;  // neither white nor a used palette colour
    std::map<int32_t, std::pair<size_t, size_t>> perIndex;  // non-edge pixels, agreeing ones
    double Share() const { return nonEdge ? static_cast<double>(agree) / nonEdge : 0.0; }
};

inline Comparison Compare(const Image& mask, const vfsim::TruthRender& truth, const ExpectedMask& e,
                          int32_t k = 1, const Vantagefield::SafeFrameRect& frame = {}) {
    Comparison c;
    std::set<uint32_t> allowed = {Packed({255, 255, 255})};
    for (int32_t i : e.used) allowed.insert(Packed(Vantagefield::ColorForIndex(i)));
    std::vector<int32_t> index(truth.pixels.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = TruthIndex(e, truth, truth.pixels[i]);
    const auto entryAt = [&](int32_t x, int32_t y) -> int64_t {
        if (x < 0 || y < 0 || x >= truth.width || y >= truth.height) return -1;
        return truth.pixels[static_cast<size_t>(y) * truth.width + x];
    };
    const int32_t ox = frame.active ? frame.x : 0, oy = frame.active ? frame.y : 0;
    for (int32_t y = 0; y < mask.height; ++y) {
        for (int32_t x = 0; x < mask.width; ++x) {
            const Rgb8 got = mask.At(x, y);
            if (!allowed.count(Packed(got))) ++c.foreign;
            const int32_t tx = (x + ox) / k, ty = (y + oy) / k;
            const int64_t centre = entryAt(tx, ty);
            bool edge = centre < 0;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx)
                    edge = entryAt(tx + dx, ty + dy) != centre;
            if (edge) continue;
            const int32_t want = index[static_cast<size_t>(ty) * truth.width + tx];
            const bool ok = want < 0 ? got == Rgb8{255, 255, 255} : IsPaletteColour(got, want);
            ++c.nonEdge;
            c.agree += ok;
            auto& per = c.perIndex[want];
            ++per.first;
            per.second += ok;
        }
    }
    return c;
}

// The truth with what a perfect mask shows on it, from the host's own element lists.
inline maskcheck::Truth CheckTruth(const vfsim::TruthRender& t, bool perElement) {
    const auto text = [](const API_Guid& g) {
        return g == API_Guid{} ? std::string() : GS::GuidToString(g);
    };
    std::vector<maskcheck::Listed> listed;
    for (const TypeIndex& type : kListedTypes) {
        std::vector<API_Guid> ids;
        if (ACAPI_Element_GetElemList(API_ElemType{type.type}, &ids, APIFilt_In3D) != NoError)
            continue;
        for (const API_Guid& g : ids) listed.push_back({text(g), type.category});
    }
    std::vector<maskcheck::Entry> entries;
    for (const auto& e : t.entries) entries.push_back({text(e.guid), text(e.owner)});
    return maskcheck::MakeTruth(t.width, t.height, {t.pixels.begin(), t.pixels.end()},
                                {t.tied.begin(), t.tied.end()}, entries, listed, perElement);
}

inline vfsim::TruthRender Truth() {
    vfsim::TruthRender t;
    std::string error;
    EXPECT_TRUE(vfsim::view::Truth(&t, &error)) << error;
    return t;
}

class MaskTest : public vftest::LoggedHostTest {
protected:
    void Open(std::shared_ptr<vfsim::Project> project) {
        host().SetProject(project);
        host().SetCurrentWindow(APIWind_3DModelID, project->Window3DName());
        project_ = std::move(project);
    }
    void OpenSample(const std::string& name) {
        std::string error;
        auto p = vfsim::LoadProject(fs::path(VF_SOURCE_DIR) / "Samples" / name, &error);
        ASSERT_TRUE(p) << error;
        Open(std::move(p));
    }

    // RenderMask with the host's state checked against how it was before, on every path. The
    // test plays the caller: it reads the mask PNG and deletes it.
    struct Rendered {
        MaskResult result;
        Image mask;  // width 0 without a mask file
    };
    Rendered Render(const MaskOptions& options, int32_t canvasWidth = 0, int32_t canvasHeight = 0) {
        CameraParams camera;
        camera.canvasWidth = canvasWidth;
        camera.canvasHeight = canvasHeight;
        const auto before = host().TakeRestorePoint();
        MarkLog();
        Rendered r;
        r.result = Vantagefield::RatioMaskRenderer::RenderMask(camera, options);
        if (!r.result.maskPath.IsEmpty()) {
            const fs::path file = r.result.maskPath.ToUtf8();
            r.mask = ReadPng(file);
            EXPECT_GT(r.mask.width, 0) << "the mask decodes with libpng";
            fs::remove(file);
        }
        EXPECT_TRUE(host().VerifyRestored(before, "RenderMask"));
        return r;
    }

    // Log messages written since the last MarkLog, each as "LEVEL message" without the time.
    void MarkLog() { logMark_ = vftest::ReadFile(LogFile()).size(); }
    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        std::istringstream in(vftest::ReadFile(LogFile()).substr(logMark_));
        for (std::string line; std::getline(in, line);) {
            const size_t open = line.find('['), close = line.find("] ");
            if (open == std::string::npos || close == std::string::npos) continue;
            std::string level = line.substr(open + 1, close - open - 1);
            while (!level.empty() && level.back() == ' ') level.pop_back();
            out.push_back(level + " " + line.substr(close + 2));
        }
        return out;
    }
    std::vector<std::string> MaskLog() const {
        std::vector<std::string> out;
        for (const auto& l : Log())
            if (l.find("RatioMask: ") != std::string::npos) out.push_back(l);
        return out;
    }
    fs::path LogFile() const { return LogFolder() / "vantagefield.log"; }
    // Files in the host's temporary folder.
    std::vector<fs::path> TempFiles() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(vfsim::Host::Get().TempFolder(), ec))
            out.push_back(f.path());
        return out;
    }

    std::shared_ptr<vfsim::Project> project_;
    size_t logMark_ = 0;
};

}  // namespace rmtest
