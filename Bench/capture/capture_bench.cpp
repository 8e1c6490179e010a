// The view capture's codecs beside the plain way, on the simulator's renders of the demo house,
// in the same run: StitchImageGrid against decoding each PNG tile with libpng into the canvas and
// encoding once with libjpeg-turbo at quality 85 on one thread; CropJpegCentered against
// libjpeg-turbo's own partial decode (jpeg_crop_scanline and jpeg_skip_scanlines: only the rows
// and the iMCU columns of the crop) and a re-encode of the crop; JpegPixelSize against
// libjpeg-turbo's header read. Every output is decoded afterwards and compared with the peer's
// pixels (and the stitch with the tiles' own) within the bound printed.
//
//   bench_capture [--smoke] [runs]      (default 7; --smoke: small pictures, one run)
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <unistd.h>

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
#include "Core/SimHost.h"
#include "Extract/JpegRecodeMac.h"
#include "Extract/MaskImageCodec.h"
#include "Measure.h"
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
    s.dir =
        std::filesystem::temp_directory_path() / ("vf-capture-bench-" + std::to_string(getpid()));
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
    const API_3DWindowInfo was = info;
    info.setWindowSize = info.setZoom = true;
    info.zoomScaleX = was.zoomScaleX * n;
    info.zoomScaleY = was.zoomScaleY * n;
    info.zoomDispX = was.zoomDispX * n - double(w) * column;
    info.zoomDispY = was.zoomDispY * n + double(h) * row;
    ACAPI_View_Change3DWindowSets(&info);
    ACAPI_Database_RebuildCurrentDatabase();
    const auto file = std::filesystem::temp_directory_path() /
                      ("vf-capture-bench-" + std::to_string(getpid())) /
                      (std::string("render.") + extension);
    if (!vfsim::view::SaveWindow(file, &error)) return {};
    info.zoomScaleX = was.zoomScaleX;
    info.zoomScaleY = was.zoomScaleY;
    info.zoomDispX = was.zoomDispX;
    info.zoomDispY = was.zoomDispY;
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

// libjpeg-turbo's partial decode: the rows above the crop skipped, each row decoded only across
// the iMCU columns that hold the crop; then the crop encoded.
Bytes CropPlain(const Bytes& jpeg, int x, int y, int w, int h) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    JDIMENSION xoffset = static_cast<JDIMENSION>(x), width = static_cast<JDIMENSION>(w);
    jpeg_crop_scanline(&d, &xoffset, &width);  // widened to whole iMCU columns
    jpeg_skip_scanlines(&d, static_cast<JDIMENSION>(y));
    const size_t stride = size_t{d.output_width} * 3;
    std::unique_ptr<uint8_t[]> px(new uint8_t[stride * static_cast<size_t>(h)]);
    for (int row = 0; row < h; ++row) {
        JSAMPROW out = px.get() + static_cast<size_t>(row) * stride;
        jpeg_read_scanlines(&d, &out, 1);
    }
    jpeg_skip_scanlines(&d, d.output_height - d.output_scanline);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return EncodePlain(px.get() + static_cast<size_t>(x - static_cast<int>(xoffset)) * 3, stride, w,
                       h);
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

// ---- Report and checks

// Two pictures of the same view, each from its own lossy encoder: the mean difference of their
// channels and the share of pixels with a channel more than 24 levels apart.
struct Difference {
    double mean = 0;
    double farPc = 0;
};

Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) return {1e9, 100};
    double sum = 0;
    size_t far = 0;
    for (size_t i = 0; i < a.size(); i += 3) {
        bool isFar = false;
        for (int c = 0; c < 3; ++c) {
            const int diff = std::abs(int{a[i + c]} - int{b[i + c]});
            sum += diff;
            isFar = isFar || diff > 24;
        }
        far += isFar;
    }
    d.mean = sum / static_cast<double>(a.size());
    d.farPc = 100.0 * static_cast<double>(far) / static_cast<double>(a.size() / 3);
    return d;
}

// The bounds the pictures are held to: against the peer's, which encodes the same pixels with
// the same settings, nearly the same; against the source, JPEG's loss at quality 85 on renders
// with one-pixel contour lines.
struct Bound {
    double mean, farPc;
};
constexpr Bound kPeerBound{1.0, 0.1};
constexpr Bound kSourceBound{8.0, 10.0};

void CheckClose(const std::string& what, const std::vector<uint8_t>& a,
                const std::vector<uint8_t>& b, Bound bound) {
    const Difference d = Compare(a, b);
    std::printf(
        "  %s: mean difference %.2f levels, %.3f%% of pixels more than 24 apart (bound: "
        "at most %.0f and %.1f%%)\n",
        what.c_str(), d.mean, d.farPc, bound.mean, bound.farPc);
    bench::Verify(d.mean <= bound.mean && d.farPc <= bound.farPc,
                  what + " is not within the bound");
}

// The tiles laid out as the stitch must lay them: libpng's pixels of every tile.
std::vector<uint8_t> Canvas(const std::vector<Bytes>& tiles, int n, int* w, int* h) {
    png_image first{};
    first.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&first, tiles[0].data(), tiles[0].size());
    const int tw = static_cast<int>(first.width), th = static_cast<int>(first.height);
    png_image_free(&first);
    *w = tw * n;
    *h = th * n;
    const size_t stride = static_cast<size_t>(*w) * 3;
    std::vector<uint8_t> canvas(stride * static_cast<size_t>(*h));
    for (size_t i = 0; i < tiles.size(); ++i) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, tiles[i].data(), tiles[i].size());
        img.format = PNG_FORMAT_RGB;
        uint8_t* origin = canvas.data() + (i / n) * th * stride + (i % n) * size_t(tw) * 3;
        png_image_finish_read(&img, nullptr, origin, static_cast<png_int_32>(stride), nullptr);
        png_image_free(&img);
    }
    return canvas;
}

std::string SizeNote(const Bytes& file) {
    return std::to_string(file.size()) + " bytes";
}

void BenchStitch(Int16 w, Int16 h, int n, int runs) {
    const std::vector<Bytes> tiles = Tiles(w, h, n);
    size_t total = 0;
    for (const auto& t : tiles) total += t.size();
    char title[160];
    std::snprintf(title, sizeof title,
                  "StitchImageGrid %dx%d tiles of %dx%d (PNG, %.1f MB) -> %dx%d JPEG", n, n, w, h,
                  total / 1e6, w * n, h * n);
    Bytes ours, peer;
    const auto stitch = [&] {
        int32_t ow = 0, oh = 0;
        Vantagefield::StitchImageGrid(tiles, n, n, {{w, h}}, ours, ow, oh);
    };
    const bench::Figures shipped = bench::Measure(runs, stitch);
    bench::Figures one;
    {
        const bench::OneCpu pinned;
        one = bench::Measure(runs, stitch);
    }
    const bench::Figures plain = bench::Measure(runs, [&] { peer = StitchPlain(tiles, n); });
    bench::Table t(title);
    t.Ours("vantagefield StitchImageGrid", shipped, one, SizeNote(ours), true);
    t.Peer("libpng decodes + libjpeg-turbo encode", plain, bench::Threads::One, SizeNote(peer));
    t.Print();
    int cw = 0, ch = 0;
    const std::vector<uint8_t> canvas = Canvas(tiles, n, &cw, &ch);
    CheckClose("the stitch against the tiles' pixels", DecodeAll(ours), canvas, kSourceBound);
    CheckClose("the stitch against the peer's", DecodeAll(ours), DecodeAll(peer), kPeerBound);
}

// The pixels of the crop of a decoded picture.
std::vector<uint8_t> Region(const Bytes& jpeg, int x, int y, int w, int h) {
    const std::vector<uint8_t> all = DecodeAll(jpeg);
    int32_t iw = 0, ih = 0;
    Vantagefield::JpegPixelSize(jpeg, iw, ih);
    std::vector<uint8_t> out;
    for (int row = y; row < y + h; ++row) {
        const auto* from = all.data() + (static_cast<size_t>(row) * iw + x) * 3;
        out.insert(out.end(), from, from + static_cast<size_t>(w) * 3);
    }
    return out;
}

void BenchCrop(const Bytes& jpeg, int x, int y, int w, int h, int runs) {
    int32_t iw = 0;
    int32_t ih = 0;
    Vantagefield::JpegPixelSize(jpeg, iw, ih);
    char title[160];
    std::snprintf(title, sizeof title, "CropJpegCentered %dx%d (%.1f MB) -> %dx%d at (%d,%d)", iw,
                  ih, jpeg.size() / 1e6, w, h, x, y);
    Bytes ours, peer;
    const bench::Figures shipped =
        bench::Measure(runs, [&] { Vantagefield::CropJpegCentered(jpeg, x, y, w, h, ours); });
    bench::Figures one;
    {
        const bench::OneCpu pinned;
        one = bench::Measure(runs, [&] { Vantagefield::CropJpegCentered(jpeg, x, y, w, h, ours); });
    }
    const bench::Figures plain = bench::Measure(runs, [&] { peer = CropPlain(jpeg, x, y, w, h); });
    bench::Table t(title);
    t.Ours("vantagefield CropJpegCentered", shipped, one, SizeNote(ours), true);
    t.Peer("libjpeg-turbo partial decode + encode of the crop", plain, bench::Threads::One,
           SizeNote(peer));
    t.Print();
    const std::vector<uint8_t> source = Region(jpeg, x, y, w, h);
    CheckClose("the crop against the source's pixels", DecodeAll(ours), source, kSourceBound);
    CheckClose("the crop against the peer's", DecodeAll(ours), DecodeAll(peer), kPeerBound);
}

void BenchSize(const Bytes& jpeg, int runs) {
    constexpr int kCalls = 200000;
    int32_t w = 0;
    int32_t h = 0;
    int pw = 0;
    int ph = 0;
    const bench::Figures ours = bench::Measure(runs, [&] {
        for (int i = 0; i < kCalls; ++i) Vantagefield::JpegPixelSize(jpeg, w, h);
    });
    const bench::Figures peer = bench::Measure(runs, [&] {
        for (int i = 0; i < kCalls; ++i) HeaderPlain(jpeg, pw, ph);
    });
    char title[160];
    std::snprintf(title, sizeof title, "JpegPixelSize on a %.1f MB JPEG (%dx%d), %d calls",
                  jpeg.size() / 1e6, w, h, kCalls);
    bench::Table t(title);
    t.Ours("vantagefield marker scan", ours);
    t.Peer("libjpeg-turbo jpeg_read_header (create, read, destroy)", peer, bench::Threads::One);
    t.Print();
    bench::Verify(w == pw && h == ph && w > 0, "JpegPixelSize disagrees with libjpeg-turbo");
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 7);
    const int runs = options.runs;
    static Scene scene;
    if (!OpenScene(scene)) return 1;
    std::printf("capture codecs: %u hardware threads; ours uses up to 8 workers, the peer one\n",
                std::thread::hardware_concurrency());
    if (options.smoke) {
        BenchStitch(320, 200, 2, runs);
        const Bytes native = Render(640, 480, 1, 0, 0, "jpg");
        BenchCrop(native, 56, 40, 480, 360, runs);
        BenchSize(native, runs);
        std::error_code ec;
        std::filesystem::remove_all(scene.dir, ec);
        return bench::Finish();
    }
    BenchStitch(1024, 768, 2, runs);
    BenchStitch(1600, 1000, 4, std::max(3, runs / 2));

    const Bytes native = Render(2048, 1536, 1, 0, 0, "jpg");
    BenchCrop(native, 224, 168, 1600, 1200, runs);
    // The 6400 x 4000 picture as the capture makes it: 4 x 4 tiles of 1600 x 1000, stitched.
    Bytes big;
    int32_t bw = 0;
    int32_t bh = 0;
    Vantagefield::StitchImageGrid(Tiles(1600, 1000, 4), 4, 4, {{1600, 1000}}, big, bw, bh);
    const Vantagefield::SafeFrameRect wide = Vantagefield::ComputeSafeFrameCrop(bw, bh, 16, 9);
    BenchCrop(big, wide.x, wide.y, wide.width, wide.height, std::max(3, runs / 2));

    // A JPEG of about 10 MB: the big picture again at a higher quality with full chroma.
    Bytes ten;
    const std::vector<uint8_t> px = DecodeAll(big);
    for (int q = 90; q <= 100 && ten.size() < 10000000; q += 2) ten = EncodeHigh(px, bw, bh, q);
    BenchSize(ten, 5);
    std::error_code ec;
    std::filesystem::remove_all(scene.dir, ec);
    return bench::Finish();
}
