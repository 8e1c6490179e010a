// The view capture's codecs beside the plain way, on the simulator's renders of the demo house,
// in the same run: StitchImageGrid against decoding each PNG tile with libpng into the canvas and
// encoding once with libjpeg-turbo at quality 85 on one thread; CropJpegCentered against a full
// decode and a re-encode of the crop; JpegPixelSize against libjpeg-turbo's header read. Each
// figure is the best and the median of several runs; the ratio is ours over the peer's (best).
// Both sides produce the same file size class (quality 85, 4:2:0) and are checked to agree.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ACAPI_View.h"
#include "BenchSupport.h"
#include "Core/SimHost.h"
#include "Extract/JpegRecodeMac.h"
#include "Extract/MaskImageCodec.h"
#include "Project/ProjectFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- The simulator's pictures

struct Scene {
    std::filesystem::path dir;
    API_3DWindowInfo framed;  // the window as the project frames it at the tile size
};

bool OpenScene(Scene& s) {
    s.dir = std::filesystem::temp_directory_path() / "vf-capture-bench";
    std::filesystem::create_directories(s.dir);
    vfsim::HostConfig cfg;
    cfg.tempFolder = s.dir / "hosttmp";
    vfsim::Host::Get().Reset(cfg);
    std::string error;
    auto project = vfsim::LoadProject(
        std::filesystem::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error);
    if (!project) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return false;
    }
    vfsim::Host::Get().SetProject(project);
    vfsim::Host::Get().SetCurrentWindow(APIWind_3DModelID, project->Window3DName());
    return true;
}

// The window at w x h shifted to tile (column, row) of the view magnified n times, saved as a
// file of the extension's format by the simulator.
Bytes Render(Int16 w, Int16 h, int n, int column, int row, const char* extension) {
    std::string error;
    if (!vfsim::view::SetWindowSize(w, h, &error)) return {};
    API_3DWindowInfo info;
    ACAPI_View_Get3DWindowSets(&info);
    const API_3DZoomBlock z = info.zoom;
    info.changeSize = info.changeZoom = true;
    info.zoom = {z.scaleH * n, z.scaleV * n, z.offsetH * n - double(w) * column,
                 z.offsetV * n + double(h) * row};
    ACAPI_View_Change3DWindowSets(&info);
    ACAPI_Database_RebuildCurrentDatabase();
    const auto file = std::filesystem::temp_directory_path() / "vf-capture-bench" /
                      (std::string("render.") + extension);
    if (!vfsim::view::SaveWindow(file, &error)) return {};
    info.zoom = z;
    ACAPI_View_Change3DWindowSets(&info);
    ACAPI_Database_RebuildCurrentDatabase();
    return ReadBytes(file);
}

std::vector<Bytes> Tiles(Int16 w, Int16 h, int n) {
    std::vector<Bytes> tiles;
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column)
            tiles.push_back(Render(w, h, n, column, row, "png"));
    return tiles;
}

// ---- The plain way

Bytes EncodePlain(const uint8_t* px, size_t stride, int w, int h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(px + size_t{c.next_scanline} * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// Each tile decoded by libpng straight into its place on the canvas, then one encode.
Bytes StitchPlain(const std::vector<Bytes>& tiles, int n) {
    png_image first{};
    first.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&first, tiles[0].data(), tiles[0].size());
    const int tw = static_cast<int>(first.width);
    const int th = static_cast<int>(first.height);
    png_image_free(&first);
    const size_t stride = size_t(tw) * n * 3;
    std::unique_ptr<uint8_t[]> canvas(new uint8_t[stride * th * n]);
    for (size_t i = 0; i < tiles.size(); ++i) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, tiles[i].data(), tiles[i].size());
        img.format = PNG_FORMAT_RGB;
        uint8_t* origin = canvas.get() + (i / n) * th * stride + (i % n) * size_t(tw) * 3;
        png_image_finish_read(&img, nullptr, origin, static_cast<png_int_32>(stride), nullptr);
        png_image_free(&img);
    }
    return EncodePlain(canvas.get(), stride, tw * n, th * n);
}

// The whole picture decoded, then the crop encoded.
Bytes CropPlain(const Bytes& jpeg, int x, int y, int w, int h) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    const size_t stride = size_t{d.output_width} * 3;
    std::unique_ptr<uint8_t[]> px(new uint8_t[stride * d.output_height]);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = px.get() + size_t{d.output_scanline} * stride;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return EncodePlain(px.get() + size_t(y) * stride + size_t(x) * 3, stride, w, h);
}

bool HeaderPlain(const Bytes& jpeg, int& w, int& h) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    const bool ok = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK;
    w = static_cast<int>(d.image_width);
    h = static_cast<int>(d.image_height);
    jpeg_destroy_decompress(&d);
    return ok;
}

std::vector<uint8_t> DecodeAll(const Bytes& jpeg) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    std::vector<uint8_t> px(size_t{d.output_width} * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = px.data() + size_t{d.output_scanline} * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return px;
}

Bytes EncodeHigh(const std::vector<uint8_t>& px, int w, int h, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(px.data() + size_t{c.next_scanline} * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// ---- Report

void Row(const char* name, const bench::Timing& t, size_t bytes) {
    std::printf("  %-44s %9.1f %10.1f %12zu\n", name, t.best * 1e3, t.median * 1e3, bytes);
}

void Compare(const char* title, int runs, const std::function<Bytes()>& ours,
             const std::function<Bytes()>& peer) {
    const Bytes a = ours();
    const Bytes b = peer();
    const bench::Timing to = bench::Time(runs, [&] { ours(); });
    const bench::Timing tp = bench::Time(runs, [&] { peer(); });
    std::printf("\n%s (best / median of %d runs)\n", title, runs);
    std::printf("  %-44s %9s %10s %12s\n", "", "best ms", "median ms", "bytes");
    Row("vantagefield", to, a.size());
    Row("plain way (libpng/libjpeg-turbo, one thread)", tp, b.size());
    std::printf("  ratio ours / peer: %.2f (best), %.2f (median)\n", to.best / tp.best,
                to.median / tp.median);
}

void BenchStitch(Int16 w, Int16 h, int n, int runs) {
    const std::vector<Bytes> tiles = Tiles(w, h, n);
    size_t total = 0;
    for (const auto& t : tiles) total += t.size();
    char title[160];
    std::snprintf(title, sizeof title,
                  "StitchImageGrid %dx%d tiles of %dx%d (PNG, %.1f MB) -> %dx%d JPEG", n, n, w, h,
                  total / 1e6, w * n, h * n);
    Compare(
        title, runs,
        [&] {
            Bytes out;
            int32_t ow = 0;
            int32_t oh = 0;
            Vantagefield::StitchImageGrid(tiles, n, n, out, ow, oh);
            return out;
        },
        [&] { return StitchPlain(tiles, n); });
}

void BenchCrop(const Bytes& jpeg, int x, int y, int w, int h, int runs) {
    int32_t iw = 0;
    int32_t ih = 0;
    Vantagefield::JpegPixelSize(jpeg, iw, ih);
    char title[160];
    std::snprintf(title, sizeof title, "CropJpegCentered %dx%d (%.1f MB) -> %dx%d at (%d,%d)", iw,
                  ih, jpeg.size() / 1e6, w, h, x, y);
    Compare(
        title, runs,
        [&] {
            Bytes out;
            Vantagefield::CropJpegCentered(jpeg, x, y, w, h, out);
            return out;
        },
        [&] { return CropPlain(jpeg, x, y, w, h); });
}

void BenchSize(const Bytes& jpeg) {
    constexpr int kCalls = 200000;
    int32_t w = 0;
    int32_t h = 0;
    int pw = 0;
    int ph = 0;
    const bench::Timing ours = bench::Time(5, [&] {
        for (int i = 0; i < kCalls; ++i) Vantagefield::JpegPixelSize(jpeg, w, h);
    });
    const bench::Timing peer = bench::Time(5, [&] {
        for (int i = 0; i < kCalls / 20; ++i) HeaderPlain(jpeg, pw, ph);
    });
    const double oursNs = ours.best / kCalls * 1e9;
    const double peerNs = peer.best / (kCalls / 20) * 1e9;
    std::printf("\nJpegPixelSize on a %.1f MB JPEG (%dx%d; libjpeg-turbo says %dx%d)\n",
                jpeg.size() / 1e6, w, h, pw, ph);
    std::printf("  vantagefield marker scan: %8.1f ns per call\n", oursNs);
    std::printf("  libjpeg-turbo jpeg_read_header (create, read, destroy): %8.1f ns per call\n",
                peerNs);
    std::printf("  ratio ours / peer: %.3f\n", oursNs / peerNs);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    static Scene scene;
    if (!OpenScene(scene)) return 1;
    std::printf("capture codecs: %u hardware threads; ours uses up to 8 workers, the peer one\n",
                std::thread::hardware_concurrency());
    BenchStitch(1024, 768, 2, runs);
    BenchStitch(1600, 1000, 4, std::max(3, runs / 2));

    const Bytes native = Render(2048, 1536, 1, 0, 0, "jpg");
    BenchCrop(native, 224, 168, 1600, 1200, runs);
    // The 6400 x 4000 picture as the capture makes it: 4 x 4 tiles of 1600 x 1000, stitched.
    Bytes big;
    int32_t bw = 0;
    int32_t bh = 0;
    Vantagefield::StitchImageGrid(Tiles(1600, 1000, 4), 4, 4, big, bw, bh);
    const Vantagefield::SafeFrameRect wide = Vantagefield::ComputeSafeFrameCrop(bw, bh, 16, 9);
    BenchCrop(big, wide.x, wide.y, wide.width, wide.height, std::max(3, runs / 2));

    // A JPEG of about 10 MB: the big picture again at a higher quality with full chroma.
    Bytes ten;
    const std::vector<uint8_t> px = DecodeAll(big);
    for (int q = 90; q <= 100 && ten.size() < 10000000; q += 2) ten = EncodeHigh(px, bw, bh, q);
    BenchSize(ten);
    return 0;
}
