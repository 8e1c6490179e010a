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
#include "MaskTruth.h"
#include "ModelExportFixture.h"
#include "Project/ProjectFile.h"
#include "TestSupport.h"

namespace rmtest {

namespace fs = std::filesystem;
using Vantagefield::CameraParams;
using Vantagefield::MaskOptions;
using Vantagefield::MaskResult;
using Vantagefield::Rgb8;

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

inline uint32_t Packed(Rgb8 c) {
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// The mask against a truth: the mask may be the capture scaled k times and then cropped to
// `frame`.
inline maskcheck::Agreement Agree(const Image& mask, const maskcheck::Truth& truth, int32_t k = 1,
                                  const Vantagefield::SafeFrameRect& frame = {}) {
    return maskcheck::Compare(mask.rgb.data(), mask.width, mask.height, truth,
                              {k, frame.active ? frame.x : 0, frame.active ? frame.y : 0});
}

// Every goal met, or the shortfalls in the failure.
inline void ExpectGoals(const maskcheck::Agreement& a, const maskcheck::Truth& truth,
                        const maskcheck::Goals& goals = {}) {
    std::string why;
    for (const std::string& s : maskcheck::Shortfalls(a, truth, goals)) why += "\n  " + s;
    EXPECT_TRUE(why.empty()) << maskcheck::TableRow("", a) << why;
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
