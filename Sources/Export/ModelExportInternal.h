// The parts of the model export below the driver: the walk over the generated model, the
// building scope and element filters, and the appearance (material and texture) cache. Declared
// here for the driver and for tests; not part of the add-on's interface.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Export/GlbStoreWorkers.h"
#include "Export/GlbWriter.h"
#include "Export/ModelExport.h"
#include "ModelerAPI.h"
#include "Options/ModelExportOptions.h"

namespace Vantagefield {

// ---- Walk records ---------------------------------------------------------------------------

// One triangle read from the model before the store sees it: model axes, metres, Z up; its
// material is the primitive it goes to.
using TriRec = GlbTriangle;

// Plan extent of one element's triangles.
struct Footprint {
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
    bool valid = false;

    void Add(double x, double y) {
        if (!valid) {
            minX = maxX = x;
            minY = maxY = y;
            valid = true;
            return;
        }
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
    }
    void Add(const Footprint& other) {
        if (!other.valid) return;
        Add(other.minX, other.minY);
        Add(other.maxX, other.maxY);
    }
};

// Statistics of one element type code.
struct TypeStat {
    uint32_t elements = 0;  // elements that contributed at least one triangle
    int64_t triangles = 0;  // triangles accepted by the store
    double min[3] = {0.0, 0.0, 0.0};
    double max[3] = {0.0, 0.0, 0.0};
    bool hasBox = false;
};

// ---- Appearance cache -----------------------------------------------------------------------

constexpr uint64_t kPngBudgetBytes =
    62914560;  // texture reading stops once this much PNG data is held
constexpr int64_t kMaxTexturePixels = 67108864;  // 8192 x 8192
constexpr int32_t kMaxEmbeddedEdge = 1024;
constexpr int kDifferingMaterialsLogged = 5;

struct AppearanceCache {
    struct TextureOutcome {
        int32_t image = -1;  // -1: the texture gives no image
        bool cutout = false;
    };
    std::map<std::pair<int32_t, int32_t>, int32_t> appearanceToPrimitive;  // (material, texture)
    std::map<int32_t, TextureOutcome> textureToImage;
    uint64_t pngBytes = 0;
    std::vector<bool> cutoutByPrimitive;
    uint32_t attributeColoured = 0;
    uint32_t attributeDiffered = 0;

    // The last appearance looked up: consecutive polygons mostly share one.
    bool hasLast = false;
    std::pair<int32_t, int32_t> lastKey{0, 0};
    int32_t lastPrimitive = -1;

    bool IsCutout(int32_t primitive) const {
        return primitive >= 0 && static_cast<size_t>(primitive) < cutoutByPrimitive.size() &&
               cutoutByPrimitive[static_cast<size_t>(primitive)];
    }
};

// The primitive under which the polygon's triangles are stored, registering its material (and
// texture) in the builder the first time the appearance is met. Never throws for host failures.
int32_t LookupAppearance(const ModelerAPI::Polygon& polygon, GlbBuilder& builder,
                         AppearanceCache& cache);

// ---- Texture analysis (pure) ----------------------------------------------------------------

struct AlphaShares {
    double cut = 0.0;  // share of pixels with alpha 0..16
    double mid = 0.0;  // share of pixels with alpha 17..239
};
// Shares over width x height pixels of alpha, red, green, blue bytes.
AlphaShares AnalyseAlpha(const uint8_t* argb, int64_t pixels);
// Cut-out: some pixels are cut and few are mid-tone.
bool IsCutoutAlpha(const AlphaShares& shares);
// "bump map, alpha dropped", "CUTOUT" or "opaque, alpha dropped".
const char* AlphaVerdictText(const AlphaShares& shares);

// The reduction factor for an image with this size: 1 when its longest edge fits.
int32_t TextureReductionFactor(int32_t width, int32_t height);
// Reduces a packed RGBA raster by `factor` (box filter, integer mean, rounded down); the size of
// the result in *outWidth and *outHeight.
std::vector<uint8_t> ReduceRgba(const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
                                int32_t factor, int32_t* outWidth, int32_t* outHeight);

// ---- Building scope (pure) ------------------------------------------------------------------

// Element type codes of ModelerAPI::Element::GetType.
bool IsAnchorType(int32_t code);
bool IsOpeningType(int32_t code);
constexpr int32_t kZoneType = 20;
constexpr int32_t kSiteMeshType = 18;
constexpr int32_t kObjectType = 15;

// Whether an element with this plan footprint belongs to the building of `envelope`: most of its
// area inside, or for a footprint without area its centre inside (borders included).
bool FootprintInsideEnvelope(const Footprint& footprint, const Footprint& envelope);

// "Wall", "Slab"... or "type N" for a code without a name.
std::string ElementTypeName(int32_t code);

// ---- Walk -----------------------------------------------------------------------------------

// Reads one element's triangles into tris (cleared first) and its plan extent into footprint
// (reset first). Exceptions of single bodies and polygons are counted in result.
void ReadElementTriangles(const ModelerAPI::Element& element, const ModelExportOptions& options,
                          GlbBuilder& builder, AppearanceCache& cache, std::vector<TriRec>& tris,
                          Footprint& footprint, ModelExportResult& result);

// Gives the triangles to the builder, or to its workers; returns how many it accepted.
int64_t EmitTriangles(const std::vector<TriRec>& tris, GlbBuilder& builder, TypeStat& typeStat);
int64_t EmitTriangles(const std::vector<TriRec>& tris, GlbStoreWorkers& store, TypeStat& typeStat);

// Walks the whole model in its two passes into the builder, fills the walk's counters of result
// and logs the per-type and material summaries. Returns the number of elements that contributed
// at least one triangle.
int32_t CollectTriangles(const ModelerAPI::Model& model, const ModelExportOptions& options,
                         GlbBuilder& builder, ModelExportResult& result);

}  // namespace Vantagefield
