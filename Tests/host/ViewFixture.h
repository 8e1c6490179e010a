// The 3D window tests' fixture: the demo house open in the 3D window, the window driven through
// the host operations, and saved pictures read back by decoders that are not the host's
// (a BMP reader of the test's own, libpng, libjpeg-turbo).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>  // needs <cstdio> first
// clang-format on
#include <png.h>

#include "ACAPI_View.h"
#include "Project/ProjectFile.h"
#include "Render/Framing.h"
#include "TestSupport.h"

namespace vftest {

struct Raster {
    Int32 width = 0;
    Int32 height = 0;
    std::vector<UChar> rgb;
    const UChar* At(Int32 x, Int32 y) const {
        return &rgb[(static_cast<size_t>(y) * width + x) * 3];
    }
};

inline UInt32 Le32(const std::string& b, size_t at) {
    return static_cast<UInt32>(static_cast<UChar>(b[at])) |
           static_cast<UInt32>(static_cast<UChar>(b[at + 1])) << 8 |
           static_cast<UInt32>(static_cast<UChar>(b[at + 2])) << 16 |
           static_cast<UInt32>(static_cast<UChar>(b[at + 3])) << 24;
}

// 24-bit, or 32-bit with the three colour masks; either row order. False for anything else.
inline bool ReadBmp(const std::string& b, Raster* out) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    const UInt32 dataAt = Le32(b, 10);
    const Int32 w = static_cast<Int32>(Le32(b, 18)), h = static_cast<Int32>(Le32(b, 22));
    const UInt32 bpp = static_cast<UChar>(b[28]) | static_cast<UChar>(b[29]) << 8;
    const UInt32 compression = Le32(b, 30);
    if (w < 1 || h == 0 || (bpp != 24 && bpp != 32)) return false;
    if (compression == 3 && (bpp != 32 || Le32(b, 54) != 0x00FF0000u ||
                             Le32(b, 58) != 0x0000FF00u || Le32(b, 62) != 0x000000FFu))
        return false;
    if (compression != 0 && compression != 3) return false;
    const Int32 rows = h < 0 ? -h : h;
    const size_t stride = (static_cast<size_t>(w) * (bpp / 8) + 3) / 4 * 4;
    if (b.size() < dataAt + stride * rows) return false;
    out->width = w;
    out->height = rows;
    out->rgb.resize(static_cast<size_t>(w) * rows * 3);
    for (Int32 r = 0; r < rows; ++r) {
        const size_t src = dataAt + stride * (h < 0 ? r : rows - 1 - r);
        for (Int32 x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out->rgb[(static_cast<size_t>(r) * w + x) * 3 + c] =
                    static_cast<UChar>(b[src + x * (bpp / 8) + 2 - c]);
    }
    return true;
}

inline bool ReadPng(const std::string& b, Raster* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) return false;
    img.format = PNG_FORMAT_RGB;
    out->width = static_cast<Int32>(img.width);
    out->height = static_cast<Int32>(img.height);
    out->rgb.resize(PNG_IMAGE_SIZE(img));
    const bool ok = png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

struct JpegInfo {
    bool progressive = false;
    bool app1 = false;
};

inline bool ReadJpeg(const std::string& b, Raster* out, JpegInfo* info = nullptr) {
    struct Err {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    } err;
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<Err*>(c->err)->jump, 1);
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(b.data()), b.size());
    jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    if (info) {
        info->progressive = d.progressive_mode;
        info->app1 = d.marker_list != nullptr;
    }
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out->width = static_cast<Int32>(d.output_width);
    out->height = static_cast<Int32>(d.output_height);
    out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out->rgb[static_cast<size_t>(d.output_scanline) * out->width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

class ViewTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string error;
        project = vfsim::LoadProject(
            std::filesystem::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error);
        ASSERT_TRUE(project) << error;
        host().SetProject(project);
        host().SetCurrentWindow(APIWind_3DModelID, project->Window3DName());
    }

    // Applies the flagged window settings and rebuilds, as the add-on shifts the view.
    void Apply(Int16 h, Int16 v, const vfsim::ZoomBlock& zoom) {
        API_3DWindowInfo w;
        w.setWindowSize = true;
        w.setZoom = true;
        w.hSize = h;
        w.vSize = v;
        PutZoom(w, zoom);
        ASSERT_EQ(ACAPI_View_Change3DWindowSets(&w), NoError);
        ASSERT_EQ(ACAPI_Database_RebuildCurrentDatabase(), NoError);
    }

    GSErrCode Save(API_FTypeID type, const std::filesystem::path& file) {
        IO::Location loc{GS::UniString(file.string())};
        API_FileSavePars fsp;
        fsp.fileTypeID = type;
        fsp.file = &loc;
        API_SavePars_Picture pp;
        pp.colorDepth = APIColorDepth_MiC;
        return ACAPI_ProjectOperation_Save(&fsp, &pp);
    }

    // Saves the window as a BMP and reads it back.
    Raster Picture() {
        Raster r;
        const auto file = root / "window.bmp";
        EXPECT_EQ(Save(APIFType_BMPFile, file), NoError);
        EXPECT_TRUE(ReadBmp(ReadFile(file), &r));
        return r;
    }

    std::shared_ptr<vfsim::Project> project;
};

}  // namespace vftest
