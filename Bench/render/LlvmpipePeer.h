// The renderer's peer: Mesa's llvmpipe through OSMesa, drawing the same triangles with the same
// camera in the same flat colours the simulated renderer gives them (no textures, no contour
// lines). llvmpipe reads its thread count once per process, so the peer runs in a child: the
// benchmark program started again with --llvmpipe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Measure.h"
#include "Render/Rasterizer.h"

namespace bench {

// The triangles of a render input as llvmpipe draws them: corners relative to the camera, a
// colour per corner (flat: the triangle's), the projection onto the window.
struct PeerMesh {
    std::vector<float> xyz;
    std::vector<uint8_t> rgba;
    float projection[16];  // column-major: camera-relative corners to clip space
    int width = 0, height = 0;
};

// False with *error for a view the peer cannot draw (a parallel projection).
bool MakePeerMesh(const vfsim::RenderInput& in, PeerMesh* mesh, std::string* error);

// Draws `mesh` runs times after one frame that warms llvmpipe up (its shaders are compiled on
// first use), on `threads` rasterizer threads (0: the calling thread only); the last frame's
// pixels (RGBA rows from the top; alpha 0 where nothing was drawn) go to *pixels.
bool DrawWithLlvmpipe(const PeerMesh& mesh, int threads, int runs, std::vector<Sample>* samples,
                      std::vector<uint8_t>* pixels, std::string* error);

}  // namespace bench
