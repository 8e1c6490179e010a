// Appearance of the model's polygons: one glTF material per distinct (material, texture) pair,
// coloured from the project's material attribute where there is one, and textures embedded as
// PNG images, with the alpha channel kept only when it is a cut-out mask.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "ACAPI_Model.h"
#include "Export/ModelExportInternal.h"
#include "Extract/MaskImageCodec.h"
#include "IO.h"
#include "Logger/Logger.h"
#include "Text/CLocaleFormat.h"

namespace Vantagefield {

namespace {

// Alpha 240..255 falls in neither band and counts as opaque, so the cut and mid-tone shares of an
// image need not add up to 1.
constexpr uint8_t kCutAlphaMax = 16;   // alpha 0..16 counts as cut
constexpr uint8_t kMidAlphaMax = 239;  // alpha 17..239 is a mid-tone
// Both limits are exclusive. In a 1024 x 1024 image, 1048 cut pixels are still too few and 1049
// are enough, while up to 104857 mid-tone pixels are tolerated.
constexpr double kCutShareNeeded = 0.001;
constexpr double kMidShareRulesOut = 0.1;
// Largest difference, per channel or in transparency, that counts as equal. It decides only what
// is logged and counted, since the attribute's values are used either way.
constexpr double kColourTolerance = 0.01;

double Clamp01(double v) {
    // NaN compares false with everything, so what min and max return for it would hang on the
    // order of their arguments. It becomes 0 here; infinities clamp to 0 or 1.
    if (std::isnan(v)) return 0.0;
    return std::min(1.0, std::max(0.0, v));
}

// The surface colour and transparency (0..1) of the project's material attribute named `name`;
// false when there is none. The texture location the host hands out with the attribute is
// released here, whatever happens after the call.
bool MaterialAttributeColour(const GS::UniString& name, API_RGBColor& colour,
                             double& transparency) {
    // The header takes a pointer to a mutable string, so it gets a local copy that outlives the
    // search call.
    GS::UniString searched = name;
    API_Attr_Head head;
    head.typeID = API_MaterialID;
    head.uniStringNamePtr = &searched;
    if (ACAPI_Attribute_Search(&head) != NoError) return false;
    API_Attribute attribute;
    attribute.header.typeID = API_MaterialID;
    attribute.header.index = head.index;
    if (ACAPI_Attribute_Get(&attribute) != NoError) return false;
    const std::unique_ptr<IO::Location> texture(attribute.material.texture.fileLoc);
    colour = attribute.material.surfaceRGB;
    // The attribute holds percent: 25 becomes 0.25, which ApplyMaterial turns into an opacity of
    // 0.75.
    transparency = attribute.material.transpPc / 100.0;
    return true;
}

// Colour and opacity of the material: the project's attribute of the same name wins over the
// modeller's values. Anything thrown while reading leaves what was set so far.
void ApplyMaterial(const ModelerAPI::Polygon& polygon, GlbMaterial& material,
                   AppearanceCache& cache) {
    try {
        ModelerAPI::Material m;
        polygon.GetMaterial(&m);
        const GS::UniString name = m.GetName();
        // Set before any colour is read, so that a material whose colour calls throw still has its
        // name.
        material.name = ToUtf8(name);
        const ModelerAPI::Color modeller = m.GetSurfaceColor();
        const double modellerTransparency = m.GetTransparency();

        double r = modeller.red, g = modeller.green, b = modeller.blue;
        double transparency = modellerTransparency;

        API_RGBColor c;
        double attrTransparency = 0.0;
        if (MaterialAttributeColour(name, c, attrTransparency)) {
            // ApplyMaterial runs once for each new (material, texture) pair, so a material used
            // with two textures counts twice here and in attributeDiffered.
            ++cache.attributeColoured;
            const bool differs = std::fabs(c.f_red - r) > kColourTolerance ||
                                 std::fabs(c.f_green - g) > kColourTolerance ||
                                 std::fabs(c.f_blue - b) > kColourTolerance ||
                                 std::fabs(attrTransparency - transparency) > kColourTolerance;
            if (differs) {
                // Only the first few differences are written out; the counter below goes on for
                // the summary line.
                if (cache.attributeDiffered < kDifferingMaterialsLogged) {
                    char line[320];
                    FormatC(line, sizeof line,
                            "ModelExport:   material '%s' from its attribute (%.2f %.2f "
                            "%.2f, transparency %.2f); "
                            "ModelerAPI gave (%.2f %.2f %.2f, %.2f)",
                            material.name.c_str(), c.f_red, c.f_green, c.f_blue, attrTransparency,
                            r, g, b, transparency);
                    Logger::Get().Log(LogLevel::INFO, line);
                }
                ++cache.attributeDiffered;
            }
            r = c.f_red;
            g = c.f_green;
            b = c.f_blue;
            transparency = attrTransparency;
        }

        material.baseColor[0] = Clamp01(r);
        material.baseColor[1] = Clamp01(g);
        material.baseColor[2] = Clamp01(b);
        // A non-finite transparency leaves the opacity as it was. Passed through Clamp01, NaN or
        // positive infinity would give opacity 0 and make the surface invisible.
        if (std::isfinite(transparency)) material.baseColor[3] = Clamp01(1.0 - transparency);
    } catch (const std::bad_alloc&) {
        // Running out of memory concerns the whole export, not this material, so it goes on up
        // through LookupAppearance and ReadElementTriangles.
        throw;
    } catch (...) {
    }
}

// Reads texture k of the polygon into a PNG image of the builder. The outcome is what the
// texture gives every material that uses it.
AppearanceCache::TextureOutcome ReadTexture(const ModelerAPI::Polygon& polygon, GlbBuilder& builder,
                                            AppearanceCache& cache) {
    ModelerAPI::Texture texture;
    polygon.GetMaterialTexture(&texture);
    const Int32 w = texture.GetPixelMapXSize();
    const Int32 h = texture.GetPixelMapYSize();
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // limit. The limit also keeps the raster below at 256 MiB or less.
    if (w < 1 || h < 1 || static_cast<int64_t>(w) * h > kMaxTexturePixels) return {};

    const int64_t pixels = static_cast<int64_t>(w) * h;
    std::vector<uint8_t> raster(static_cast<size_t>(pixels) * 4, 0);
    texture.GetPixelMap(raster.data(), raster.size());

    const bool hasAlpha = texture.HasAlphaChannel();
    // Must run before the bytes are reordered, because AnalyseAlpha expects alpha first. Without
    // an alpha channel both shares stay 0, so the texture cannot become a cut-out.
    const AlphaShares shares = hasAlpha ? AnalyseAlpha(raster.data(), pixels) : AlphaShares{};
    const bool cutout = IsCutoutAlpha(shares);

    // Alpha, red, green, blue becomes red, green, blue, alpha, in place.
    for (size_t i = 0; i < raster.size(); i += 4) {
        // Alpha is saved first because the next line overwrites its byte; each colour then moves
        // down one place. The bytes 200, 10, 20, 30 become 10, 20, 30, 200 for a cut-out and 10,
        // 20, 30, 255 otherwise.
        const uint8_t a = raster[i];
        raster[i] = raster[i + 1];
        raster[i + 1] = raster[i + 2];
        raster[i + 2] = raster[i + 3];
        raster[i + 3] = cutout ? a : 255;
    }

    const std::string name = ToUtf8(texture.GetName());
    if (hasAlpha) {
        char line[256];
        FormatC(line, sizeof line,
                "ModelExport:   texture '%s' %dx%d alpha: %.1f%% cut, %.1f%% mid-tone -> %s",
                name.c_str(), static_cast<int>(w), static_cast<int>(h), shares.cut * 100.0,
                shares.mid * 100.0, AlphaVerdictText(shares));
        Logger::Get().Log(LogLevel::INFO, line);
    }

    int32_t outW = w, outH = h;
    const int32_t factor = TextureReductionFactor(w, h);
    // For a cut-out, alpha is averaged like the colours, so the edge of a mask can gain mid-tones.
    // The verdict is not affected, as it was taken at full size.
    if (factor > 1) raster = ReduceRgba(raster, w, h, factor, &outW, &outH);

    std::vector<uint8_t> png;
    bool encoded = false;
    if (cutout) {
        encoded = EncodeImageToPng(raster, outW, outH, 4, png);
    } else {
        // Drop the alpha bytes in place: RGBA to RGB.
        const size_t n = static_cast<size_t>(outW) * static_cast<size_t>(outH);
        // Going forwards is what makes this work in place: the write position never passes the
        // read position. Pixel 2, for example, moves from bytes 8..10 to bytes 6..8.
        for (size_t i = 0; i < n; ++i) {
            raster[3 * i] = raster[4 * i];
            raster[3 * i + 1] = raster[4 * i + 1];
            raster[3 * i + 2] = raster[4 * i + 2];
        }
        raster.resize(3 * n);
        encoded = EncodeImageToPng(raster, outW, outH, 3, png);
    }
    if (!encoded || png.empty()) return {};

    // Taken now because png is moved into the builder on the next line.
    const uint64_t size = png.size();
    const int32_t image = builder.AddTexture(std::move(png), "image/png", name);
    cache.pngBytes += size;
    // A cut-out needs an accepted image; without one the material must not be masked.
    return {image, image >= 0 && cutout};
}

// Fills in the texture of a new material. The outcome is cached by texture index alone, so a
// texture shared by several materials is read, encoded and embedded once.
void ApplyTexture(const ModelerAPI::Polygon& polygon, int32_t k, GlbMaterial& material,
                  GlbBuilder& builder, AppearanceCache& cache) {
    auto known = cache.textureToImage.find(k);
    if (known == cache.textureToImage.end()) {
        AppearanceCache::TextureOutcome outcome;
        // The budget is tested before reading, not against the size to come, so the last texture
        // read can carry the total past it. Later textures are not read at all, though those
        // already cached remain usable.
        if (cache.pngBytes < kPngBudgetBytes) {
            try {
                outcome = ReadTexture(polygon, builder, cache);
            } catch (...) {
                // An unreadable texture, or one too large to hold, leaves its materials untextured.
                outcome = {};
            }
        }
        // Failures and textures refused by the budget are remembered too, so the next material
        // with this texture does not try again.
        known = cache.textureToImage.emplace(k, outcome).first;
    }
    if (known->second.image >= 0) {
        material.textureIndex = known->second.image;
        material.alphaMask = known->second.cutout;
    }
}

}  // namespace

AlphaShares AnalyseAlpha(const uint8_t* argb, int64_t pixels) {
    // Guards the divisions below against a pixel count of zero.
    if (pixels <= 0) return {};
    int64_t cut = 0, mid = 0;
    for (int64_t i = 0; i < pixels; ++i) {
        const uint8_t a = argb[4 * i];
        if (a <= kCutAlphaMax)
            ++cut;
        else if (a <= kMidAlphaMax)
            ++mid;
    }
    return {static_cast<double>(cut) / static_cast<double>(pixels),
            static_cast<double>(mid) / static_cast<double>(pixels)};
}

// Cut 0.3 with mid 0.05 is a cut-out; cut 0.3 with mid 0.2 is not, because so many mid-tones rule
// out a mask.
bool IsCutoutAlpha(const AlphaShares& s) {
    return s.cut > kCutShareNeeded && !(s.mid > kMidShareRulesOut);
}

const char* AlphaVerdictText(const AlphaShares& s) {
    // Tested first so that the text agrees with IsCutoutAlpha: many mid-tones outweigh any share
    // of cut pixels.
    if (s.mid > kMidShareRulesOut) return "bump map, alpha dropped";
    if (s.cut > kCutShareNeeded) return "CUTOUT";
    return "opaque, alpha dropped";
}

int32_t TextureReductionFactor(int32_t width, int32_t height) {
    const int32_t edge = std::max(width, height);
    if (edge <= kMaxEmbeddedEdge) return 1;
    // Division rounded up, so the reduced edge always fits: 2048 gives 2, 2049 gives 3. The sum is
    // 64-bit because an edge near the int32 limit would overflow.
    return static_cast<int32_t>((static_cast<int64_t>(edge) + kMaxEmbeddedEdge - 1) /
                                kMaxEmbeddedEdge);
}

std::vector<uint8_t> ReduceRgba(const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
                                int32_t factor, int32_t* outWidth, int32_t* outHeight) {
    // Rounded down, so source columns and rows that do not fill a whole box are dropped: width
    // 1025 at factor 2 gives 512, and column 1024 is never read. A side shorter than the factor
    // still gives one pixel.
    const int32_t ow = std::max(1, width / factor);
    const int32_t oh = std::max(1, height / factor);
    *outWidth = ow;
    *outHeight = oh;
    std::vector<uint8_t> out(static_cast<size_t>(ow) * static_cast<size_t>(oh) * 4);
    // Holds one output row of four channel sums per pixel, so each source row is swept once from
    // left to right.
    std::vector<uint64_t> sums(static_cast<size_t>(ow) * 4);
    for (int32_t y = 0; y < oh; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const int32_t y0 = factor * y;
        // The limit matters only when the height is below the factor: height 2 at factor 3 gives
        // one box of two rows.
        const int32_t y1 = std::min(factor * (y + 1), height);
        for (int32_t sy = y0; sy < y1; ++sy) {
            const uint8_t* row =
                rgba.data() + static_cast<size_t>(sy) * static_cast<size_t>(width) * 4;
            for (int32_t x = 0; x < ow; ++x) {
                const int32_t x0 = factor * x;
                const int32_t x1 = std::min(factor * (x + 1), width);
                uint64_t* s = &sums[static_cast<size_t>(x) * 4];
                for (int32_t sx = x0; sx < x1; ++sx) {
                    const uint8_t* p = row + static_cast<size_t>(sx) * 4;
                    s[0] += p[0];
                    s[1] += p[1];
                    s[2] += p[2];
                    s[3] += p[3];
                }
            }
        }
        for (int32_t x = 0; x < ow; ++x) {
            const int32_t x0 = factor * x;
            const int32_t x1 = std::min(factor * (x + 1), width);
            // The pixels really summed, not factor squared: a 2049 x 2 image at factor 3 has boxes
            // of 3 x 2, so the divisor is 6.
            const uint64_t count = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
            const uint64_t* s = &sums[static_cast<size_t>(x) * 4];
            uint8_t* o =
                &out[(static_cast<size_t>(y) * static_cast<size_t>(ow) + static_cast<size_t>(x)) *
                     4];
            for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>(s[c] / count);
        }
    }
    return out;
}

// Called for every polygon read, so the cheap answers come first: the last key, then the map. Only
// a new pair reads material and texture from the host and registers them.
int32_t LookupAppearance(const ModelerAPI::Polygon& polygon, GlbBuilder& builder,
                         AppearanceCache& cache) {
    int32_t materialIndex = -1;
    try {
        ModelerAPI::AttributeIndex index;
        polygon.GetMaterialIndex(&index);
        materialIndex = index.GetIndex();
    } catch (...) {
        // Polygons whose material index cannot be read share the key -1, so those with the same
        // texture index all get the appearance of the first one met.
        materialIndex = -1;
    }
    int32_t textureIndex = -1;
    bool textured = false;
    try {
        if (polygon.HasMaterialTexture()) {
            ModelerAPI::AttributeIndex index;
            polygon.GetMaterialTextureIndex(&index);
            textureIndex = index.GetIndex();
            textured = true;
        }
    } catch (...) {
        // A failed texture query costs only the texture; the polygon keeps its material under the
        // untextured key.
        textureIndex = -1;
        textured = false;
    }

    const std::pair<int32_t, int32_t> key{materialIndex, textureIndex};
    if (cache.hasLast && cache.lastKey == key) return cache.lastPrimitive;
    int32_t primitive = -1;
    if (auto it = cache.appearanceToPrimitive.find(key); it != cache.appearanceToPrimitive.end()) {
        primitive = it->second;
    } else {
        GlbMaterial material;
        ApplyMaterial(polygon, material, cache);
        if (textured) ApplyTexture(polygon, textureIndex, material, builder, cache);
        primitive = builder.AddMaterial(material);
        // Grown as needed, with any entries in between set to false, because the vector is indexed
        // by primitive.
        if (cache.cutoutByPrimitive.size() < static_cast<size_t>(primitive) + 1)
            cache.cutoutByPrimitive.resize(static_cast<size_t>(primitive) + 1, false);
        // True only when ApplyTexture attached a cut-out image. ReadElementTriangles asks for this
        // through IsCutout to drop polygons.
        cache.cutoutByPrimitive[static_cast<size_t>(primitive)] = material.alphaMask;
        cache.appearanceToPrimitive.emplace(key, primitive);
    }
    cache.hasLast = true;
    cache.lastKey = key;
    cache.lastPrimitive = primitive;
    return primitive;
}

}  // namespace Vantagefield
