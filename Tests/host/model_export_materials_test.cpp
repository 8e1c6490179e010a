// Materials and textures: one material per appearance, colours from the project's attributes,
// opacity, alpha verdicts, reduction, the size limits and the PNG budget.
#include <zlib.h>

#include <cmath>
#include <functional>

#include "ModelExportFixture.h"

namespace mxtest {
namespace {

using Vantagefield::AlphaShares;
using Vantagefield::ReduceRgba;
using Vantagefield::TextureReductionFactor;

// Builds small scenes of slab quads on a test host, exports them and checks the materials, images,
// counters and log lines that come out. Quad places the geometry, Run opens the scene, exports it
// and parses the result into glb. Colour, AlphaMode and ImageCount read that parsed file, so they
// may be called only after Run. Tests that go through a table build a new host and a new scene for
// each row. The tests of plain functions, such as ReduceRgba, need no host and do not use the
// fixture.
class ModelExportMaterials : public ExportTest {
protected:
    // Each quad its own slab element, 2 m apart along X.
    void Quad(Scene& s, UInt32 material, UInt32 texture = 0) {
        // The counter sets the place: the fourth quad, with quads_ at 3, spans x from 6 to 7. A
        // new body per call keeps the quads separate elements. Each quad adds two triangles to the
        // totals checked later.
        AddPlate(s.Body(API_SlabID, 2), quads_ * 2.0, 0, quads_ * 2.0 + 1, 1, 0, material, texture);
        ++quads_;
    }
    // Returns the export's result for its counters and leaves the parsed file in glb. A second
    // call in the same test replaces the earlier file.
    ModelExportResult Run(Scene& s) {
        // The scene is complete by now, so the count goes back to zero and the next row's first
        // quad starts at x = 0 again.
        quads_ = 0;
        Open(s.Build());
        MarkLog();
        ModelExportOptions options;
        // The scenes hold slabs only, which are no anchors for a building envelope, so the scope
        // is switched off and cannot affect what is exported.
        options.buildingOnly = false;
        ModelExportResult r = Export(options);
        // A fatal assertion needs a function returning void, and this one returns the result, so a
        // failure here is recorded and the test body goes on.
        EXPECT_EQ(r.err, NoError) << r.message;
        glb = ParseGlb(r.glb);
        EXPECT_TRUE(glb);
        return r;
    }
    // A material that is not in the file gives an empty vector, which Near rejects by its length,
    // so the check fails instead of reading a null pointer.
    std::vector<double> Colour(const std::string& material) const {
        const nlohmann::json* m = FindMaterial(*glb, material);
        if (!m) return {};
        return (*m)["pbrMetallicRoughness"]["baseColorFactor"].get<std::vector<double>>();
    }
    // glTF lets a writer leave out alphaMode when it is OPAQUE, so an absent key reads as that
    // default. The word "missing" is no glTF mode and fails a comparison with a real one.
    std::string AlphaMode(const std::string& material) const {
        const nlohmann::json* m = FindMaterial(*glb, material);
        return m ? m->value("alphaMode", "OPAQUE") : "missing";
    }
    // A file without textures may have no "images" key, and reading an absent key of a const json
    // object is undefined, hence the test with contains first.
    size_t ImageCount() const {
        return glb->json.contains("images") ? glb->json["images"].size() : 0;
    }

    // Empty until Run has parsed a file.
    std::optional<Glb> glb;

private:
    int quads_ = 0;
};

// Compares element by element with an absolute tolerance of 1e-6, tight enough to tell an alpha of
// 0.9995 from 1. The lengths are compared first, so that the loop cannot read past the end of the
// expected values.
MATCHER_P(Near, expected, "") {
    if (arg.size() != expected.size()) return false;
    for (size_t i = 0; i < arg.size(); ++i)
        if (std::fabs(arg[i] - expected[i]) > 1e-6) return false;
    return true;
}

// A grey PNG file of any size whose pixels cost almost nothing: 1-bit, one deflate stream.
void WriteBigGreyPng(const fs::path& file, uint32_t w, uint32_t h) {
    // Each PNG row starts with a filter byte, followed by the pixels packed eight to a byte and
    // rounded up. A width of 10000 gives 1 + 1250 = 1251 bytes, so 10000 rows take about 12.5 MB
    // before compression. The zero fill also sets each filter byte to 0, which means no filter.
    const size_t row = 1 + (w + 7) / 8;
    std::vector<uint8_t> raw(row * h, 0);
    // compressBound gives the largest size the stream can need. compress2 takes zlen as the room
    // available and sets it to the bytes written, so the buffer is cut to that length afterwards.
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> z(zlen);
    ASSERT_EQ(compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    z.resize(zlen);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [](std::string& s, uint32_t v) {
        // PNG stores integers with the highest byte first: 10000 is 0x2710 and becomes 00 00 27
        // 10.
        for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto chunk = [&](const char* type, const std::string& data) {
        // The length field counts the data alone, while the checksum covers the type and the data.
        // That is why the two are joined into body only after the length has been written; IEND
        // has length 0 but still carries a checksum over its type.
        be32(out, static_cast<uint32_t>(data.size()));
        const std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
    };
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // The explicit length 5 is needed because the zero bytes would otherwise end the string at its
    // first byte.
    ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // bit depth 1, greyscale
    chunk("IHDR", ihdr);
    chunk("IDAT", std::string(z.begin(), z.end()));
    chunk("IEND", "");
    vftest::WriteFile(file, out);
}

// The factor is the smallest whole number that brings the longer edge down to 1024 or less: 1025
// needs 2, and 2050 needs 3 because half of it is still 1025. The reduced edges are divided and
// rounded down but never fall below 1, so 2050 x 2 by 3 becomes 683 x 1.
TEST(ModelExportTextures, ReductionFactorAndSize) {
    const struct {
        Int32 w, h, factor, ow, oh;
    } rows[] = {
        {4096, 2048, 4, 1024, 512}, {2050, 10, 3, 683, 3},       {1024, 1024, 1, 1024, 1024},
        {1025, 1, 2, 512, 1},       {2048, 1, 2, 1024, 1},       {1, 5000, 5, 1, 1000},
        {2050, 2, 3, 683, 1},       {8192, 8192, 8, 1024, 1024},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
        EXPECT_EQ(TextureReductionFactor(r.w, r.h), r.factor);
        // Factor 1 leaves nothing to reduce. The 8192 x 8192 row checks the factor only, since its
        // pixels would take 256 MiB; 4096 x 2048 is exactly at the limit and is still reduced.
        if (r.factor == 1 || static_cast<int64_t>(r.w) * r.h > 4096 * 2048) continue;
        // Four bytes per pixel. The value is the same everywhere because only the sizes are
        // checked here; the averages have their own test.
        std::vector<uint8_t> px(static_cast<size_t>(r.w) * static_cast<size_t>(r.h) * 4, 7);
        Int32 ow = 0, oh = 0;
        const std::vector<uint8_t> out = ReduceRgba(px, r.w, r.h, r.factor, &ow, &oh);
        EXPECT_EQ(ow, r.ow);
        EXPECT_EQ(oh, r.oh);
        EXPECT_EQ(out.size(), static_cast<size_t>(r.ow) * static_cast<size_t>(r.oh) * 4);
    }
}

// Each output pixel is the mean of its block, rounded down, channel by channel; columns and rows
// beyond the last whole block are not used, and a block clipped by the image edge averages what
// it holds.
TEST(ModelExportTextures, ReductionIsTheIntegerMean) {
    // In the first row red is (10 + 11) / 2 = 10 and alpha (255 + 0) / 2 = 127. Blue is (30 + 32)
    // / 2 = 31, which shows that colours are not weighted by alpha: weights of 255 and 0 would
    // give 30. In the clipped row the 3 x 3 block holds two pixels, so the sum 23 is divided by 2,
    // not by 9, and gives 11.
    const struct {
        const char* name;
        Int32 w, h, factor;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } rows[] = {
        {"3x1 by 2: column 2 unused",
         3,
         1,
         2,
         {10, 20, 30, 255, 11, 21, 32, 0, 99, 99, 99, 99},
         {10, 20, 31, 127}},
        {"2x2 by 2", 2, 2, 2, {0, 1, 2, 3, 1, 1, 2, 3, 1, 1, 2, 4, 1, 2, 3, 4}, {0, 1, 2, 3}},
        {"1x3 by 2: rows 0-1", 1, 3, 2, {200, 0, 0, 0, 201, 0, 0, 0, 0, 0, 0, 0}, {200, 0, 0, 0}},
        {"2x1 by 3: clipped block", 2, 1, 3, {10, 0, 0, 1, 13, 0, 0, 2}, {11, 0, 0, 1}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Int32 ow = 0, oh = 0;
        EXPECT_EQ(ReduceRgba(r.in, r.w, r.h, r.factor, &ow, &oh), r.out);
    }
}

TEST(ModelExportTextures, AlphaVerdicts) {
    // Each pair is the cut share, then the mid-tone share. The rows stand on both sides of the two
    // limits: a cut share of 0.001 is not enough and 0.002 is, and a mid-tone share of 0.1 is
    // still accepted while 0.11 is not. With too little cut the texture counts as opaque, with too
    // much mid-tone as a bump map.
    const struct {
        AlphaShares s;
        bool cutout;
        const char* text;
    } rows[] = {
        {{0.3, 0.0}, true, "CUTOUT"},
        {{0.3, 0.1}, true, "CUTOUT"},
        {{0.3, 0.11}, false, "bump map, alpha dropped"},
        {{0.001, 0.0}, false, "opaque, alpha dropped"},
        {{0.002, 0.0}, true, "CUTOUT"},
        {{0.0, 0.0}, false, "opaque, alpha dropped"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Vantagefield::IsCutoutAlpha(r.s), r.cutout) << r.s.cut << " " << r.s.mid;
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare their
        // addresses.
        EXPECT_STREQ(Vantagefield::AlphaVerdictText(r.s), r.text);
    }
}

// The verdict from the texture's pixels, the PNG it becomes and the material's alpha mode.
TEST_F(ModelExportMaterials, TextureAlphaThroughTheExport) {
    // The alpha functions probe the limits by pixel: 16 still counts as cut, 239 is mid-tone and
    // 240 is opaque. The gradient has alpha 0 in column 0 and 25 to 225 in the other nine, hence
    // 10 % cut and 90 % mid-tone. A picture of 40 x 25 has 1000 pixels, so one cut pixel is 0.1 %
    // and is ignored, while two make a cut-out.
    const struct {
        const char* name;
        Int32 w, h;
        std::function<int(Int32, Int32)> alpha;
        bool hasAlpha;
        const char* log;  // nullptr: nothing logged
        bool rgba;
    } rows[] = {
        {"30 % cut", 10, 10, [](Int32, Int32 y) { return y < 3 ? 0 : 255; }, true,
         "ModelExport:   texture 'T' 10x10 alpha: 30.0% cut, 0.0% mid-tone -> CUTOUT", true},
        {"30 % cut, 10 % mid", 10, 10,
         [](Int32, Int32 y) { return y < 3    ? 16
                                     : y == 3 ? 239
                                              : 240; }, true,
         "ModelExport:   texture 'T' 10x10 alpha: 30.0% cut, 10.0% mid-tone -> CUTOUT", true},
        {"gradient", 10, 10, [](Int32 x, Int32) { return 25 * x; }, true,
         "ModelExport:   texture 'T' 10x10 alpha: 10.0% cut, 90.0% mid-tone -> bump map, alpha "
         "dropped",
         false},
        {"all opaque", 10, 10, [](Int32, Int32) { return 255; }, true,
         "ModelExport:   texture 'T' 10x10 alpha: 0.0% cut, 0.0% mid-tone -> opaque, alpha dropped",
         false},
        {"one in a thousand cut", 40, 25,
         [](Int32 x, Int32 y) { return x == 0 && y == 0 ? 0 : 255; }, true,
         "ModelExport:   texture 'T' 40x25 alpha: 0.1% cut, 0.0% mid-tone -> opaque, alpha dropped",
         false},
        {"two in a thousand cut", 40, 25,
         [](Int32 x, Int32 y) { return x < 2 && y == 0 ? 0 : 255; }, true,
         "ModelExport:   texture 'T' 40x25 alpha: 0.2% cut, 0.0% mid-tone -> CUTOUT", true},
        {"no alpha channel", 10, 10, [](Int32, Int32) { return 255; }, false, nullptr, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FreshHost();
        Scene s;
        const UInt32 t =
            s.pb.AddTexturePixels("T", r.w, r.h, Pixels(r.w, r.h, r.alpha), r.hasAlpha);
        Quad(s, s.pb.AddModelMaterial("M", {1, 1, 1}, 0.0, t));
        Run(s);
        // A texture without an alpha channel has nothing to judge and logs no line, whereas an
        // opaque one with a channel does.
        EXPECT_EQ(LogStartingWith("ModelExport:   texture").size(), r.log ? 1u : 0u);
        if (r.log) {
            EXPECT_TRUE(Logged(r.log));
        }
        ASSERT_EQ(ImageCount(), 1u);
        const PngInfo png = ImageInfo(*glb, 0);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.alpha, r.rgba);
        EXPECT_EQ(png.width, static_cast<uint32_t>(r.w));
        EXPECT_EQ(png.rgba[0], 90);  // red, green, blue as read
        EXPECT_EQ(png.rgba[1], 140);
        EXPECT_EQ(png.rgba[2], 60);
        // A kept alpha goes into the PNG unchanged: the second row expects 16, not 0. The gradient
        // has alpha 0 at this pixel too, but its channel was dropped, so the pixel reads as 255.
        EXPECT_EQ(png.rgba[3], r.rgba ? r.alpha(0, 0) : 255);
        // A cut-out is written as MASK and not as BLEND. With a cutoff of 0.5 a viewer hides the
        // pixels of alpha 16 and shows those of 239 and 240.
        EXPECT_EQ(AlphaMode("M"), r.rgba ? "MASK" : "OPAQUE");
        if (r.rgba) {
            EXPECT_EQ((*FindMaterial(*glb, "M"))["alphaCutoff"].get<double>(), 0.5);
        }
    }
}

TEST_F(ModelExportMaterials, LargeTexturesAreReduced) {
    // The log gives the size of the source texture, the PNG has the reduced one: 2050 x 10 is
    // logged as such and stored as 683 x 3. The 1024 x 1024 row is exactly at the limit and keeps
    // its size.
    const struct {
        Int32 w, h;
        uint32_t ow, oh;
        const char* log;
    } rows[] = {
        {4096, 2048, 1024, 512,
         "ModelExport:   texture 'T' 4096x2048 alpha: 0.0% cut, 0.0% mid-tone -> opaque, alpha "
         "dropped"},
        {2050, 10, 683, 3,
         "ModelExport:   texture 'T' 2050x10 alpha: 0.0% cut, 0.0% mid-tone -> opaque, alpha "
         "dropped"},
        {1024, 1024, 1024, 1024,
         "ModelExport:   texture 'T' 1024x1024 alpha: 0.0% cut, 0.0% mid-tone -> opaque, alpha "
         "dropped"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.log);
        FreshHost();
        Scene s;
        // The pixels are opaque, but the texture is declared with an alpha channel; without one
        // there would be no verdict line to check.
        Quad(s, s.pb.AddModelMaterial(
                    "M", {1, 1, 1}, 0.0,
                    s.pb.AddTexturePixels("T", r.w, r.h, OpaquePixels(r.w, r.h), true)));
        Run(s);
        EXPECT_TRUE(Logged(r.log));
        ASSERT_EQ(ImageCount(), 1u);
        const PngInfo png = ImageInfo(*glb, 0);
        EXPECT_TRUE(png.ok);
        EXPECT_EQ(png.width, r.ow);
        EXPECT_EQ(png.height, r.oh);
    }
}

// Textures that give no image leave their materials untextured, and the polygons are exported.
TEST_F(ModelExportMaterials, UnreadableTextures) {
    enum Kind { PixelFault, TooLarge, SizeThrows, NameThrows, TextureIndexThrows };
    // The number of pixel reads shows how far the export got before it gave the texture up. The
    // size is asked before the pixels, so a failing or excessive size costs no read. The name is
    // asked after them, so that row has one read. If the polygon's texture index cannot be had,
    // the texture is not reached at all.
    const struct {
        const char* name;
        Kind kind;
        int pixelMapCalls;
    } rows[] = {
        {"pixels cannot be read", PixelFault, 1},
        {"10000 x 10000 is not read", TooLarge, 0},
        {"size query throws", SizeThrows, 0},
        {"name query throws", NameThrows, 1},
        {"texture index throws", TextureIndexThrows, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The read counts below are per row, so a row must not see the calls of the one before.
        FreshHost();
        Scene s;
        UInt32 t = 0;
        if (r.kind == TooLarge) {
            // The file is a valid PNG, so it is turned down for its size and not for its contents.
            // As RGBA its 100 million pixels would take 400 MB.
            WriteBigGreyPng(root / "huge.png", 10000, 10000);
            t = s.pb.AddTextureFile("Huge", root / "huge.png");
        } else {
            t = s.pb.AddTexturePixels("T", 4, 4, OpaquePixels(4, 4), true);
        }
        if (r.kind == PixelFault) s.pb.MarkTextureFault(t);
        Quad(s, s.pb.AddModelMaterial("M", {0.5, 0.5, 0.5}, 0.0, t));
        // Two materials share the texture, so without that memory the rows with one read would
        // show two.
        Quad(s, s.pb.AddModelMaterial("M2", {0.5, 0.5, 0.5}, 0.0, t));  // the outcome is remembered
        // Faults are planned before Run, because the export reads the model in there.
        if (r.kind == SizeThrows)
            host().PlanFault({"ModelerAPI::Texture::GetPixelMapXSize", 0, 1, false, true});
        if (r.kind == NameThrows)
            host().PlanFault({"ModelerAPI::Texture::GetName", 0, 1, false, true});
        if (r.kind == TextureIndexThrows)
            host().PlanFault({"ModelerAPI::Polygon::GetMaterialTextureIndex", 0, 1, true, true});
        const ModelExportResult res = Run(s);
        // Both quads arrive with two triangles each. A texture failure costs the image only and is
        // not counted as a polygon exception.
        EXPECT_EQ(res.stats.triangles, 4u);
        EXPECT_EQ(res.polygonExceptions, 0u);
        EXPECT_EQ(res.stats.textures, 0u);
        EXPECT_EQ(ImageCount(), 0u);
        EXPECT_EQ(host().CallCount("ModelerAPI::Texture::GetPixelMap"), r.pixelMapCalls);
        EXPECT_TRUE(LogStartingWith("ModelExport:   texture").empty());
        ASSERT_TRUE(FindMaterial(*glb, "M"));
        EXPECT_EQ(ImageOf(*glb, *FindMaterial(*glb, "M")), -1);
    }
}

// One material per (material, texture) pair, each texture read once.
TEST_F(ModelExportMaterials, AppearanceSharing) {
    // Without a texture argument a quad uses its material's own texture, T1 for M. An explicit
    // texture replaces it for that polygon, and kNoTexture removes it. T1 and T2 have equal pixels
    // but count as two textures.
    Scene s;
    const UInt32 t1 = s.pb.AddTexturePixels("T1", 4, 4, OpaquePixels(4, 4), false);
    const UInt32 t2 = s.pb.AddTexturePixels("T2", 4, 4, OpaquePixels(4, 4), false);
    const UInt32 m = s.pb.AddModelMaterial("M", {0.5, 0.5, 0.5}, 0.0, t1);
    const UInt32 plain = s.pb.AddModelMaterial("Plain", {0.5, 0.5, 0.5});
    Quad(s, m);
    Quad(s, m);
    Quad(s, m, t2);
    Quad(s, plain, t1);
    Quad(s, m, BodyBuilder::kNoTexture);
    // Comes after other pairs on purpose: the pair (M, T2) must be found again, not only when it
    // directly follows itself.
    Quad(s, m, t2);
    const ModelExportResult r = Run(s);
    EXPECT_EQ(r.stats.triangles, 12u);
    EXPECT_EQ(r.stats.primitives, 4u);  // (M, T1), (M, T2), (Plain, T1), (M, none)
    EXPECT_EQ(r.stats.textures, 2u);
    EXPECT_EQ(host().CallCount("ModelerAPI::Texture::GetPixelMap"), 2);
    // Six polygons cause four reads: the material is read once per pair, not once per polygon, nor
    // once for each of the two materials.
    EXPECT_EQ(host().CallCount("ModelerAPI::Polygon::GetMaterial"), 4);
    EXPECT_TRUE(
        Logged("ModelExport: 0 of 4 materials coloured from their attribute (0 differed from "
               "ModelerAPI)"));
}

TEST_F(ModelExportMaterials, ColourFromTheAttribute) {
    const double nan = std::nan("");
    // An attribute decides the colour even where ModelerAPI disagrees; the disagreement is only
    // logged, from a difference above 0.01 in colour or transparency. The attribute's transparency
    // is in percent, the model's a fraction, and the fourth colour value is one minus it, so 50
    // gives 0.5. Without an attribute the model's values are clamped to 0..1: 1.5 becomes 1, -0.2
    // and NaN become 0. A NaN transparency counts as opaque.
    const struct {
        const char* name;
        bool attribute;
        vfsim::Rgb attr;
        Int16 attrPc;
        vfsim::Rgb model;
        double modelTransparency;
        bool fault;
        std::vector<double> colour;
        const char* summary;
        const char* log;
    } rows[] = {
        {"within 0.01",
         true,
         {0.8, 0.2, 0.2},
         0,
         {0.805, 0.2, 0.2},
         0.0,
         false,
         {0.8, 0.2, 0.2, 1},
         "ModelExport: 1 of 1 materials coloured from their attribute (0 differed from ModelerAPI)",
         nullptr},
        {"beyond 0.01",
         true,
         {0.8, 0.2, 0.2},
         0,
         {0.85, 0.2, 0.2},
         0.0,
         false,
         {0.8, 0.2, 0.2, 1},
         "ModelExport: 1 of 1 materials coloured from their attribute (1 differed from ModelerAPI)",
         "ModelExport:   material 'Brick' from its attribute (0.80 0.20 0.20, transparency 0.00); "
         "ModelerAPI gave "
         "(0.85 0.20 0.20, 0.00)"},
        {"transparency differs",
         true,
         {0.8, 0.2, 0.2},
         50,
         {0.8, 0.2, 0.2},
         0.0,
         false,
         {0.8, 0.2, 0.2, 0.5},
         "ModelExport: 1 of 1 materials coloured from their attribute (1 differed from ModelerAPI)",
         "ModelExport:   material 'Brick' from its attribute (0.80 0.20 0.20, transparency 0.50); "
         "ModelerAPI gave "
         "(0.80 0.20 0.20, 0.00)"},
        {"no attribute",
         false,
         {},
         0,
         {0.85, 0.2, 0.2},
         0.0,
         false,
         {0.85, 0.2, 0.2, 1},
         "ModelExport: 0 of 1 materials coloured from their attribute (0 differed from ModelerAPI)",
         nullptr},
        {"clamped",
         false,
         {},
         0,
         {1.5, -0.2, nan},
         1.5,
         false,
         {1, 0, 0, 0},
         "ModelExport: 0 of 1 materials coloured from their attribute (0 differed from ModelerAPI)",
         nullptr},
        {"non-finite transparency",
         false,
         {},
         0,
         {0.5, 0.5, 0.5},
         nan,
         false,
         {0.5, 0.5, 0.5, 1},
         "ModelExport: 0 of 1 materials coloured from their attribute (0 differed from ModelerAPI)",
         nullptr},
        {"unreadable material",
         true,
         {0.8, 0.2, 0.2},
         0,
         {0.85, 0.2, 0.2},
         0.25,
         true,
         {1, 1, 1, 1},
         "ModelExport: 0 of 1 materials coloured from their attribute (0 differed from ModelerAPI)",
         nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FreshHost();
        Scene s;
        // The shared name "Brick" is the only link the test makes between the attribute and the
        // model material.
        if (r.attribute) s.pb.AddMaterialAttribute("Brick", r.attr, r.attrPc);
        const UInt32 m = s.pb.AddModelMaterial("Brick", r.model, r.modelTransparency);
        // With this fault the material comes out white and opaque and takes nothing from the
        // attribute, although one exists.
        if (r.fault) s.pb.MarkMaterialFault(m);
        Quad(s, m);
        const ModelExportResult res = Run(s);
        EXPECT_EQ(res.polygonExceptions, 0u);
        EXPECT_EQ(res.stats.triangles, 2u);
        EXPECT_TRUE(Logged(r.summary));
        // A line per material appears only where the attribute and ModelerAPI differ, so most rows
        // expect none.
        EXPECT_EQ(LogStartingWith("ModelExport:   material").size(), r.log ? 1u : 0u);
        if (r.log) {
            EXPECT_TRUE(Logged(r.log));
        }
        // An unreadable material has no name either.
        const auto& materials = glb->json["materials"];
        ASSERT_EQ(materials.size(), 1u);
        EXPECT_EQ(materials[0].value("name", ""), r.fault ? "" : "Brick");
        EXPECT_THAT(
            materials[0]["pbrMetallicRoughness"]["baseColorFactor"].get<std::vector<double>>(),
            Near(r.colour));
    }
}

TEST_F(ModelExportMaterials, SixDifferingMaterialsLogFive) {
    Scene s;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "Mat" + std::to_string(i);
        s.pb.AddMaterialAttribute(name, {0.1 * i, 0.5, 0.5});
        // Red is 0.05 off in each material, five times the tolerance, so all six differ.
        Quad(s, s.pb.AddModelMaterial(name, {0.1 * i + 0.05, 0.5, 0.5}));
    }
    Run(s);
    const auto lines = LogStartingWith("ModelExport:   material");
    // The detail lines stop after five, while the summary below still counts all six.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(
        lines[0],
        "ModelExport:   material 'Mat0' from its attribute (0.00 0.50 0.50, transparency 0.00); "
        "ModelerAPI gave (0.05 0.50 0.50, 0.00)");
    EXPECT_TRUE(
        Logged("ModelExport: 6 of 6 materials coloured from their attribute (6 differed from "
               "ModelerAPI)"));
}

TEST_F(ModelExportMaterials, TransparencyAndAlphaMode) {
    // A transparency of 0.0005 stays in the colour as alpha 0.9995, yet the material is OPAQUE, so
    // a trace of transparency does not turn on blending. A quarter does, with alpha 0.75.
    Scene s;
    Quad(s, s.pb.AddModelMaterial("Quarter", {0.5, 0.5, 0.5}, 0.25));
    Quad(s, s.pb.AddModelMaterial("Nearly", {0.5, 0.5, 0.5}, 0.0005));
    Quad(s, s.pb.AddModelMaterial("Solid", {0.5, 0.5, 0.5}, 0.0));
    Run(s);
    EXPECT_THAT(Colour("Quarter"), Near(std::vector<double>{0.5, 0.5, 0.5, 0.75}));
    EXPECT_EQ(AlphaMode("Quarter"), "BLEND");
    EXPECT_THAT(Colour("Nearly"), Near(std::vector<double>{0.5, 0.5, 0.5, 0.9995}));
    EXPECT_EQ(AlphaMode("Nearly"), "OPAQUE");
    EXPECT_EQ(AlphaMode("Solid"), "OPAQUE");
    for (const auto& m : glb->json["materials"]) {
        EXPECT_EQ(m["doubleSided"], true);
        EXPECT_EQ(m["pbrMetallicRoughness"]["metallicFactor"], 0);
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so the file must hold 0.9 itself;
        // the float nearest to 0.9, widened to double, would fail.
        EXPECT_DOUBLE_EQ(m["pbrMetallicRoughness"]["roughnessFactor"].get<double>(), 0.9);
    }
}

// Noise textures of 1024 x 1024 (about 3 MiB of PNG each) until 60 MiB of PNG data are held: the
// texture read while the total is below the limit still goes in, later new ones are not read,
// textures already read stay in use.
TEST_F(ModelExportMaterials, PngBudget) {
    constexpr Int32 kEdge = 1024;
    constexpr uint64_t kBudget = 62914560;
    // At about 3 MiB each, 28 textures come to some 84 MiB, well past the 60 MiB, so several are
    // left to be refused.
    constexpr int kTextures = 28;
    Scene s;
    // A fixed seed gives the same pixels in each run. It must not be 0, since the shifts and XORs
    // below would then yield 0 for ever and the images would compress to almost nothing.
    UInt64 seed = 0x9E3779B97F4A7C15ull;
    std::vector<UInt32> textures;
    for (int i = 0; i < kTextures; ++i) {
        std::vector<UChar> px(static_cast<size_t>(kEdge) * kEdge * 4);
        for (size_t p = 0; p < px.size(); p += 4) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            // Three different bytes of the state give the colour, so deflate finds hardly anything
            // to shorten and the PNG stays near its raw 1024 x 1024 x 3 bytes.
            px[p] = static_cast<UChar>(seed);
            px[p + 1] = static_cast<UChar>(seed >> 8);
            px[p + 2] = static_cast<UChar>(seed >> 16);
            px[p + 3] = 255;
        }
        textures.push_back(
            s.pb.AddTexturePixels("Noise" + std::to_string(i), kEdge, kEdge, std::move(px), false));
        // One material per texture, named by its number, lets the checks below find the image of
        // texture i through "N" and i.
        Quad(s, s.pb.AddModelMaterial("N" + std::to_string(i), {1, 1, 1}, 0.0, textures.back()));
    }
    // Comes last, when the budget is used up, and asks for a texture that was read first.
    Quad(s, s.pb.AddModelMaterial("Again", {1, 1, 1}, 0.0, textures[0]));
    const ModelExportResult r = Run(s);

    // The images in the order they were read, and their sizes.
    const size_t read = r.stats.textures;
    ASSERT_LT(read, textures.size()) << "the budget was reached";
    ASSERT_EQ(ImageCount(), read);
    std::vector<uint64_t> sizes;
    for (size_t i = 0; i < read; ++i) {
        const nlohmann::json* m = FindMaterial(*glb, "N" + std::to_string(i));
        ASSERT_TRUE(m);
        const int image = ImageOf(*glb, *m);
        // An image index of -1 means no image and would turn into a huge index in the cast below,
        // so the test stops here.
        ASSERT_GE(image, 0) << i;
        sizes.push_back(
            glb->json["bufferViews"][glb->json["images"][static_cast<size_t>(image)]["bufferView"]
                                         .get<size_t>()]["byteLength"]
                .get<uint64_t>());
    }
    uint64_t before = 0;
    // Adds up all but the last image. Writing i + 1 < read avoids read - 1, which would wrap round
    // for 0.
    for (size_t i = 0; i + 1 < read; ++i) before += sizes[i];
    EXPECT_LT(before, kBudget) << "the last texture was read below the limit";
    // Together the two checks fix the stopping point. If each PNG is slightly over 3 MiB, nineteen
    // hold about 57 MiB, so the twentieth is still read and takes the total past the limit.
    EXPECT_GE(before + sizes.back(), kBudget) << "and no texture after it";
    EXPECT_EQ(r.stats.textureBytes, before + sizes.back());
    // The refused textures are turned down before their pixels are fetched, so reads and images
    // agree in number.
    EXPECT_EQ(host().CallCount("ModelerAPI::Texture::GetPixelMap"), static_cast<int>(read));
    for (size_t i = read; i < textures.size(); ++i)
        EXPECT_EQ(ImageOf(*glb, *FindMaterial(*glb, "N" + std::to_string(i))), -1) << i;
    EXPECT_EQ(ImageOf(*glb, *FindMaterial(*glb, "Again")),
              ImageOf(*glb, *FindMaterial(*glb, "N0")));
}

}  // namespace
}  // namespace mxtest
