// The 3D window's software renderer: a z-buffered rasterizer of the project's model bodies with
// the projection and zoom block of the host (ACAPI_View.h), flat shading by a fixed light,
// material colours and textures (cut-out textures cut out), highlight colours, a background in
// view-plane coordinates and optional contour lines.
//
// Every pixel is a function of its position on the view's global pixel grid alone: vertices are
// snapped to 1/256 pixel in fixed point relative to the view-plane origin, edges are evaluated
// exactly in integers at pixel centres (top-left fill rule), contours compare a pixel with its
// left and upper neighbours (rendered as a one-pixel margin), and the background is computed from
// the pixel's view-plane position. A window shifted by whole pixels through the zoom block
// therefore shows exactly the same pixels, which is what makes tiles stitch byte for byte.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "ACAPI_View.h"
#include "Project/Project.h"

namespace vfsim {

// The highlight of the 3D window: listed elements (or parts) with their colours, the colour of
// the others, and the wireframe option.
struct HighlightState {
    std::unordered_map<API_Guid, API_RGBAColor> table;
    bool wireframe = false;
    std::optional<API_RGBAColor> other;
    bool Empty() const { return table.empty() && !other && !wireframe; }
};

// Decoded project textures, RGBA rows from the top, indexed by the 1-based texture number - 1.
struct TextureSet {
    struct Image {
        Int32 width = 0;
        Int32 height = 0;
        bool hasAlpha = false;
        std::vector<UChar> rgba;
    };
    std::vector<Image> images;
    // Decodes every texture of the project; a texture that cannot be read stays empty (its
    // polygons take their material colour).
    static TextureSet Decode(const Project& project);
};

struct RenderInput {
    const Project* project = nullptr;
    const GeneratedModel* model = nullptr;  // what is drawn, in order
    const TextureSet* textures = nullptr;
    Int16 hSize = 0;  // window units
    Int16 vSize = 0;
    ZoomBlock zoom;
    Projection projection;
    bool contours = false;
    const HighlightState* highlight = nullptr;  // null: no highlight shown
    API_RGBColor sky{0.78, 0.86, 0.96};
    API_RGBColor earth{0.86, 0.84, 0.78};
    int displayScale = 1;    // pixels per window unit
    bool antiAlias = false;  // 2 x 2 samples per pixel, averaged
    int threads = 0;         // 0: the renderer picks
    bool wantItems = false;  // fill RenderOutput::items
};

struct RenderStats {
    UInt64 triangles = 0;  // triangles of the model
    UInt64 drawn = 0;      // triangles that reached the rasterizer
};

struct RenderOutput {
    Int32 width = 0;  // pixels: window units x display scale
    Int32 height = 0;
    std::vector<UChar> rgb;     // rows from the top
    std::vector<UInt32> items;  // per pixel: model item index + 1, 0 for background
    // With anti-aliasing: the same for each of the 2 x 2 samples of a pixel, rows of samples
    // from the top (2 x width wide); `items` holds each pixel's top-left one. Empty otherwise.
    std::vector<UInt32> sampleItems;
    RenderStats stats;
};

// The camera's frame: its position and unit axes, `right` and `up` on the image plane and `fwd`
// along the line of sight (roll applied). False for a camera without a line of sight.
struct CameraFrame {
    Vec3 eye{0, 0, 0}, right{0, 0, 0}, up{0, 0, 0}, fwd{0, 0, 0};
};
bool CameraFrameOf(const Projection& p, CameraFrame* out);

// Renders the view. False with *error when the input cannot be drawn (no size, a zoom block
// whose scale is not positive, a degenerate camera).
bool RenderView(const RenderInput& in, RenderOutput* out, std::string* error);

// A 64-bit digest (FNV-1a) of a picture's colours and element numbers: pins pictures to the
// pixel in tests and benchmarks.
UInt64 PictureDigest(const RenderOutput& out);

}  // namespace vfsim
