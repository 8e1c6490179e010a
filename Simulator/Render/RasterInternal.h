// What the renderer's stages share (Rasterizer.cpp sets triangles up, RasterPass.cpp draws them):
// the frame of one render, the triangle records, the per-chunk arrays and the work threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Render/Rasterizer.h"

namespace vfsim::raster {

constexpr double kSub = 256.0;  // fixed-point steps per pixel
constexpr UInt32 kNone = 0xFFFFFFFFu;
constexpr int kChunkShift = 26;  // triangle number: chunk << kChunkShift | index in the chunk
constexpr UInt32 kIndexMask = (1u << kChunkShift) - 1;

class Team;

struct Camera {
    Vec3 eye, right, up, fwd;
    bool persp = true;
    double invTan = 1.0;
};

// How an item is drawn: its highlight colour, or as wires.
struct ItemMode {
    bool highlighted = false;
    bool wire = false;
    float r = 0, g = 0, b = 0, a = 0;
};

// Everything the stages share.
struct Frame {
    const RenderInput* in = nullptr;
    Camera cam;
    Vec3 light;
    int ss = 1;      // samples per pixel per axis
    int S = 1;       // internal pixels per window unit
    Int32 bufW = 0;  // internal pixels with the one-pixel margin on the left and top
    Int32 bufH = 0;
    double sx = 0, sy = 0;  // view plane to fixed point
    Int64 offX = 0, offY = 0;
    int threads = 1;
    Team* team = nullptr;
    int bands = 1;
    Int32 bandRows = 1;
    std::vector<ItemMode> modes;
    std::vector<UInt32> polyBase;
    bool anyWire = false;
    UChar sky[3] = {0, 0, 0}, earth[3] = {0, 0, 0};
};

// A triangle as the depth pass reads it, in buffer fixed-point coordinates, counter-clockwise.
struct Tri {
    Int32 x[3], y[3];
    float c[3];        // closeness: 1/z (perspective) or -z (parallel); larger is nearer
    Int32 row0, row1;  // buffer rows it may cover, inclusive
    UInt32 tex;        // kTexIndex bits: its TexTri, kTexIndex when untextured; and the flags
};
constexpr UInt32 kTexIndex = kIndexMask;
constexpr UInt32 kWireBit = 1u << 31;    // drawn into the wire buffers
constexpr UInt32 kCutoutBit = 1u << 30;  // its texture's alpha cuts it out

// A triangle as the colour pass reads it: its colour when that is the same at every pixel, and
// the numbers contour lines and the element buffer are made from.
struct Look {
    UInt32 colour;  // R | G << 8 | B << 16, or kTextured
    UInt32 poly;    // model polygon + 1
    UInt32 item;    // model item + 1
};
constexpr UInt32 kTextured = 1u << 24;

// What a textured triangle's pixels need besides its corners.
struct TexTri {
    float tu[3], tv[3];  // over z in perspective views
    UInt32 texture;      // 1-based
    UInt32 material;     // 1-based model material
    UInt32 item;
    float shade;
};

struct Chunk {
    std::vector<Tri> tris;
    std::vector<Look> looks;  // one per triangle
    std::vector<TexTri> texTris;
    std::vector<std::vector<UInt32>> bins;  // per band, indices into tris
    UInt64 triangles = 0;
};

// The depth pass's buffers, one value per buffer pixel: depth and triangle number, of solid and of
// wire triangles.
struct Buffers {
    std::vector<float> depth, depthW;
    std::vector<UInt32> tri, triW;
    void Size(size_t pixels, bool wire);
    size_t Bytes() const;
};

// The arrays a render fills, kept for the next render so that their memory is reused.
struct Scratch {
    std::vector<Chunk> chunks;
    Buffers buf;
    std::vector<UChar> rgb;  // anti-aliased renders: the internal picture
    size_t Bytes() const;
};
std::unique_ptr<Scratch> TakeScratch();
void KeepScratch(std::unique_ptr<Scratch> s);

// The threads of one render: started for its first parallel loop and kept for the next ones
// (starting them for each costs more than a small view takes to draw), joined when it ends.
class Team {
public:
    explicit Team(int threads);
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;
    // Runs fn(0) .. fn(n - 1) on up to `threads` threads, the caller's among them.
    void For(int n, const std::function<void(int)>& fn);

private:
    void Work(const std::function<void(int)>& fn, int n);
    void Loop(int index);

    const int threads_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> pool_;
    const std::function<void(int)>* fn_ = nullptr;
    int n_ = 0;
    std::atomic<int> next_{0};
    int want_ = 0;
    int running_ = 0;
    UInt64 generation_ = 0;
    bool stop_ = false;
};

// Shading of a material colour (0..1 per channel) under the item's highlight, to bytes.
void Paint(const ItemMode& m, float shade, double r, double g, double b, UChar* out);

// The depth pass of one band of rows; the colours of internal rows [y0, y1) (without the
// margin), once every band is drawn.
void DrawBand(const Frame& f, const std::vector<Chunk>& chunks, int band, Buffers& buf);
void ResolveRows(const Frame& f, const std::vector<Chunk>& chunks, const Buffers& buf, Int32 y0,
                 Int32 y1, UChar* rgb, UInt32* items);

}  // namespace vfsim::raster
