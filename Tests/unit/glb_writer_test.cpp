// The GLB store and writer: the store's refusals, counters and de-duplication; the exact document
// the writer produces; and, for a set of generated stores, the Khronos glTF-Validator's verdict and
// a full read-back through an independent reader (tinygltf) compared with the store.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Export/GlbBuild.h"
#include "Export/GlbStoreInternals.h"
#include "Export/GlbWriter.h"
#include "Extract/MaskImageCodec.h"
#include "TestSupport.h"
#include "Wire/WireText.h"

#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using Vantagefield::GlbBuilder;
using Vantagefield::GlbBuildStats;
using Vantagefield::GlbMaterial;
using Vantagefield::JsonEscape;
using Vantagefield::JsonHexCase;

namespace {

using Bytes = std::vector<uint8_t>;
using json = nlohmann::json;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One corner as a caller hands it in, in model axes and doubles. The store scales the normal to
// unit length and keeps normal and texture coordinates as floats, so what is read back can differ
// from what is given here.
struct Corner {
    double pos[3];
    double nrm[3];
    double uv[2];
};

// Returns the store's verdict: true when the triangle was kept, false when it was refused.
bool AddTri(GlbBuilder& builder, int32_t material, const Corner& a, const Corner& b,
            const Corner& c) {
    return builder.AddTriangle(material, a.pos, a.nrm, a.uv, b.pos, b.nrm, b.uv, c.pos, c.nrm,
                               c.uv);
}

// For tests that care about positions alone: the three corners get the same normal and texture
// coordinates, so two corners merge exactly when their positions have the same bits.
bool AddTri(GlbBuilder& builder, int32_t material, const double p0[3], const double p1[3],
            const double p2[3]) {
    const double n[3] = {0, 0, 1};
    const double uv[2] = {0, 0};
    return builder.AddTriangle(material, p0, n, uv, p1, n, uv, p2, n, uv);
}

// Puts the value together from its bytes, lowest first, so the result does not depend on the
// machine's byte order. The widening to uint32_t comes before the shift, since a byte of 128 or
// more shifted by 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

float LeFloat(const uint8_t* p) {
    const uint32_t bits = Le32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// For comparisons that must tell 0.0 from -0.0, which == takes for equal, and that must find a NaN
// equal to itself.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// A parsed container: the header's three numbers, then the two chunks. ParseGlb fills it and
// checks the lengths; the magic, version and chunk types are only copied, for a test to compare.
struct Glb {
    uint32_t magic = 0, version = 0, total = 0;
    uint32_t jsonChunkLength = 0, jsonChunkType = 0;
    std::string jsonChunk;  // with its padding
    uint32_t binChunkLength = 0, binChunkType = 0;
    Bytes bin;  // with its padding
    json doc;
};

// Reads the container by its layout, checking every length against the file size.
::testing::AssertionResult ParseGlb(const Bytes& file, Glb& glb) {
    // The 12-byte header and the two 8-byte chunk headers make 28 bytes, the least that the
    // fixed-offset reads below need.
    if (file.size() < 28)
        return ::testing::AssertionFailure() << "file of " << file.size() << " bytes";
    glb.magic = Le32(&file[0]);
    glb.version = Le32(&file[4]);
    glb.total = Le32(&file[8]);
    glb.jsonChunkLength = Le32(&file[12]);
    glb.jsonChunkType = Le32(&file[16]);
    if (glb.total != file.size())
        return ::testing::AssertionFailure() << "header says " << glb.total;
    // Summed in 64 bits, so a chunk length close to 4 GiB cannot wrap round and pass. The 8 keeps
    // room for the BIN chunk's header, which is read next.
    if (20ull + glb.jsonChunkLength + 8 > file.size())
        return ::testing::AssertionFailure() << "JSON chunk too long";
    glb.jsonChunk.assign(reinterpret_cast<const char*>(&file[20]), glb.jsonChunkLength);
    const size_t binAt = 20 + glb.jsonChunkLength;
    glb.binChunkLength = Le32(&file[binAt]);
    glb.binChunkType = Le32(&file[binAt + 4]);
    // Equality, not an upper limit: the BIN chunk has to end exactly where the file does, with no
    // further chunk or stray bytes after it.
    if (binAt + 8 + glb.binChunkLength != file.size())
        return ::testing::AssertionFailure() << "BIN chunk length";
    glb.bin.assign(file.begin() + static_cast<long>(binAt) + 8, file.end());
    // The last argument turns exceptions off: bad JSON gives a discarded value, which becomes an
    // ordinary assertion failure below.
    glb.doc = json::parse(glb.jsonChunk, nullptr, false);
    if (glb.doc.is_discarded()) return ::testing::AssertionFailure() << "JSON does not parse";
    return ::testing::AssertionSuccess();
}

// For builds meant to succeed; tests of a failing build call Build themselves to look at the
// error. An error text is reported here even if Build returns true, and the result goes back so
// that the caller can stop before it parses an unusable file.
bool BuildOk(const GlbBuilder& builder, Bytes& out, GlbBuildStats& stats,
             const std::string& generator = "test") {
    std::string error;
    const bool ok = builder.Build(generator, out, stats, error);
    EXPECT_TRUE(error.empty()) << error;
    return ok;
}

// The triangle of the recentring example: model (10,20,5) (12,20,5) (10,24,8).
GlbBuilder OneTriangle(const GlbMaterial& material = GlbMaterial{}) {
    // The middle of the bounds is x = (10 + 12) / 2 = 11 and y = (20 + 24) / 2 = 22, and the
    // lowest z is 5. These are the offsets the document and statistics tests expect.
    GlbBuilder builder;
    builder.AddMaterial(material);
    const double p0[3] = {10, 20, 5}, p1[3] = {12, 20, 5}, p2[3] = {10, 24, 8};
    EXPECT_TRUE(AddTri(builder, 0, p0, p1, p2));
    return builder;
}

std::string TempDir() {
    return vftest::MakeTempDir("glb_writer_test").string();
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement, before
// the validator opens it.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Runs Tools/gltf/validate.mjs on the files; returns its exit status and its output.
int RunValidator(const std::vector<std::string>& files, std::string& output) {
    // The quotes keep a path with spaces in one piece, and 2>&1 joins the error stream to the
    // output, so a message from node itself also ends up in the text that a failing test prints.
    std::string command = "node '" + std::string(VF_SOURCE_DIR) + "/Tools/gltf/validate.mjs'";
    for (const std::string& file : files) command += " '" + file + "'";
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose returns a wait status, not the exit code. A shell that could not be started or was
    // ended by a signal gives -1, which no test takes for a verdict of the validator. The output
    // is appended to, so a caller that runs it twice clears the string in between.
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Encodes a made-up image as PNG and hands its raw pixels out as well, so that a reader's decoded
// image can be compared with them. The same seed and size give the same pixels.
Bytes Png(int32_t w, int32_t h, int32_t channels, uint32_t seed, Bytes* pixelsOut = nullptr) {
    Bytes pixels(static_cast<size_t>(w) * h * channels);
    uint32_t state = seed;
    for (size_t i = 0; i < pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // i / channels is the pixel's number: each seventh pixel takes noise from the generator's
        // high byte, the others a ramp in steps of 5, so the image has both rough and regular
        // parts.
        pixels[i] = static_cast<uint8_t>((i / channels) % 7 == 0 ? state >> 24 : (i * 5) & 0xFF);
        // With four channels each fourth byte is alpha: pixels 0, 3, 6 and so on become fully
        // transparent, the others fully opaque.
        if (channels == 4 && i % 4 == 3) pixels[i] = (i / 4) % 3 == 0 ? 0 : 255;  // a cut-out
    }
    Bytes png;
    EXPECT_TRUE(Vantagefield::EncodeImageToPng(pixels, w, h, channels, png));
    if (pixelsOut) *pixelsOut = pixels;
    return png;
}

// ---- The store

TEST(GlbStore, TriangleRefusalsAndCounters) {
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    const double nan[3] = {kNaN, kNaN, kNaN}, partlyNaN[3] = {0, kNaN, 0}, inf[3] = {kInf, 0, 0},
                 ninf[3] = {0, 0, -kInf};
    // Legs of 1e-7 span an area of 5e-15, below the limit of 1e-12 named in the table; the legs of
    // 1e-5 in the next line span 5e-11, above it.
    const double onLine[3] = {2, 0, 0}, tiny[3] = {1e-7, 0, 0}, tinyUp[3] = {0, 1e-7, 0};
    const double small[3] = {1e-5, 0, 0}, smallUp[3] = {0, 1e-5, 0};
    // Finite doubles that no float holds, and the largest magnitude kept.
    const double far[3] = {1e39, 0, 0}, farDown[3] = {0, 0, -1e39};
    const double farthest[3] = {GlbBuilder::kMaxCoordinate, 0, 0},
                 farthestUp[3] = {0, -GlbBuilder::kMaxCoordinate, 0};
    struct Row {
        const char* what;
        int32_t material;
        const double *p0, *p1, *p2;
        bool accepted;
        uint32_t degenerate, nonFinite;
    };
    // The rows also fix which refusal counts. An unknown material raises neither counter, and a
    // triangle of three NaN corners counts as non-finite, not as degenerate as well, so a refused
    // triangle is counted under one heading at most.
    const Row rows[] = {
        {"material -1", -1, a, b, c, false, 0, 0},
        {"material = count", 2, a, b, c, false, 0, 0},
        {"far material", 1000, a, b, c, false, 0, 0},
        {"NaN everywhere, also degenerate", 0, nan, nan, nan, false, 0, 1},
        {"one NaN component", 1, a, partlyNaN, c, false, 0, 1},
        {"infinite", 0, inf, b, c, false, 0, 1},
        {"minus infinite", 0, a, b, ninf, false, 0, 1},
        {"beyond the float range", 0, a, far, c, false, 0, 1},
        {"beyond the float range downwards", 1, farDown, b, c, false, 0, 1},
        {"at the largest magnitude kept", 0, a, farthest, farthestUp, true, 0, 0},
        {"collinear", 0, a, b, onLine, false, 1, 0},
        {"three equal points", 0, b, b, b, false, 1, 0},
        {"area below 1e-12", 0, a, tiny, tinyUp, false, 1, 0},
        {"small but above", 0, a, small, smallUp, true, 0, 0},
        {"plain", 1, a, b, c, true, 0, 0},
    };
    // A new store for each row, so the counters start at zero. It has two materials, which makes
    // index 2 the first unknown one.
    for (const Row& row : rows) {
        GlbBuilder builder;
        builder.AddMaterial(GlbMaterial{});
        builder.AddMaterial(GlbMaterial{});
        EXPECT_EQ(AddTri(builder, row.material, row.p0, row.p1, row.p2), row.accepted) << row.what;
        EXPECT_EQ(builder.CallCount(), 1u) << row.what;
        EXPECT_EQ(builder.TriangleCount(), row.accepted ? 1u : 0u) << row.what;
        EXPECT_EQ(builder.DegenerateCount(), row.degenerate) << row.what;
        EXPECT_EQ(builder.NonFiniteCount(), row.nonFinite) << row.what;
        // Summed over the primitives, so a refused triangle that left one or two indices behind,
        // or stored them under another material, would show.
        size_t stored = 0;
        for (const auto& primitive : builder.Primitives()) stored += primitive.indices.size();
        EXPECT_EQ(stored, row.accepted ? 3u : 0u) << row.what;
    }
}

TEST(GlbStore, NormalsAndTextureCoordinatesAreCleaned) {
    struct Row {
        const char* what;
        double nrm[3];
        double uv[2];
        float expectNrm[3];
        float expectUv[2];
    };
    // Expected bits, not an approximation: (2, 2, 2) has the length 2 * sqrt(3), and each
    // component divided by it is 1 / sqrt(3), rounded to float at the end.
    const float s = static_cast<float>(1 / std::sqrt(3.0));
    // A normal that cannot be scaled to unit length, because it is NaN, infinite, zero or only
    // 1e-13 long, comes back as (0, 0, 1). Texture coordinates are cleaned one by one: a NaN u
    // becomes 0 while its v of 0.5 stays. 1e300 is finite as a double but not as a float, so it
    // becomes 0 too.
    const Row rows[] = {
        {"NaN normal", {kNaN, 0, 1}, {0.25, 0.75}, {0, 0, 1}, {0.25f, 0.75f}},
        {"zero normal", {0, 0, 0}, {0, 0}, {0, 0, 1}, {0, 0}},
        {"tiny normal", {1e-13, 0, 0}, {0, 0}, {0, 0, 1}, {0, 0}},
        {"infinite normal", {kInf, 0, 0}, {0, 0}, {0, 0, 1}, {0, 0}},
        {"long normal", {0, 0, -5}, {0, 0}, {0, 0, -1}, {0, 0}},
        {"diagonal", {2, 2, 2}, {0, 0}, {s, s, s}, {0, 0}},
        {"NaN u", {0, 1, 0}, {kNaN, 0.5}, {0, 1, 0}, {0, 0.5f}},
        {"u beyond float", {0, 1, 0}, {1e300, 0}, {0, 1, 0}, {0, 0}},
        {"infinite u and v", {0, 1, 0}, {kInf, -kInf}, {0, 1, 0}, {0, 0}},
        {"negative v", {0, 1, 0}, {3.5, -2.25}, {0, 1, 0}, {3.5f, -2.25f}},
    };
    for (const Row& row : rows) {
        GlbBuilder builder;
        builder.AddMaterial(GlbMaterial{});
        const Corner c0{{0, 0, 0}, {row.nrm[0], row.nrm[1], row.nrm[2]}, {row.uv[0], row.uv[1]}};
        const Corner c1{{1, 0, 0}, {row.nrm[0], row.nrm[1], row.nrm[2]}, {row.uv[0], row.uv[1]}};
        const Corner c2{{0, 1, 0}, {row.nrm[0], row.nrm[1], row.nrm[2]}, {row.uv[0], row.uv[1]}};
        ASSERT_TRUE(AddTri(builder, 0, c0, c1, c2)) << row.what;
        const auto& primitive = builder.Primitives()[0];
        // The corners differ in position, so the triangle has three vertices of its own, and the
        // cleaned values must be in each. Comparing bits also catches a zero with the wrong sign.
        for (size_t k = 0; k < primitive.vertices.size(); ++k) {
            const GlbBuilder::VertexKey v = primitive.KeyOf(k);
            EXPECT_EQ(Bits(v.nx), Bits(row.expectNrm[0])) << row.what;
            EXPECT_EQ(Bits(v.ny), Bits(row.expectNrm[1])) << row.what;
            EXPECT_EQ(Bits(v.nz), Bits(row.expectNrm[2])) << row.what;
            EXPECT_EQ(Bits(v.u), Bits(row.expectUv[0])) << row.what;
            EXPECT_EQ(Bits(v.v), Bits(row.expectUv[1])) << row.what;
        }
    }
}

// Two triangles of a unit square share the corners at (0, 0) and (1, 1), so full merging gives 4
// vertices and none gives 6.
TEST(GlbStore, CornersMergeOnlyWhenBitIdentical) {
    struct Row {
        const char* what;
        double sharedNormalB[3];  // the second triangle's normal at the shared corners
        double zeroB;             // the second triangle's x at the corner at the origin
        size_t vertices;
    };
    // A normal of length 7 becomes the same unit normal, so it merges. With -0.0 in one shared
    // position that corner stays apart while the other still merges, which makes 5: keys are
    // compared by their bits, not by value.
    const Row rows[] = {
        {"same normals and coordinates", {0, 0, 1}, 0.0, 4},
        {"same normal of another length", {0, 0, 7}, 0.0, 4},
        {"different normals", {0, 1, 0}, 0.0, 6},
        {"0.0 against -0.0", {0, 0, 1}, -0.0, 5},
    };
    for (const Row& row : rows) {
        GlbBuilder builder;
        builder.AddMaterial(GlbMaterial{});
        const Corner a{{0, 0, 0}, {0, 0, 1}, {0, 0}};
        const Corner b{{1, 0, 0}, {0, 0, 1}, {1, 0}};
        const Corner c{{1, 1, 0}, {0, 0, 1}, {1, 1}};
        const Corner a2{{row.zeroB, 0, 0},
                        {row.sharedNormalB[0], row.sharedNormalB[1], row.sharedNormalB[2]},
                        {0, 0}};
        const Corner c2{
            {1, 1, 0}, {row.sharedNormalB[0], row.sharedNormalB[1], row.sharedNormalB[2]}, {1, 1}};
        const Corner d{
            {0, 1, 0}, {row.sharedNormalB[0], row.sharedNormalB[1], row.sharedNormalB[2]}, {0, 1}};
        ASSERT_TRUE(AddTri(builder, 0, a, b, c));
        ASSERT_TRUE(AddTri(builder, 0, a2, c2, d));
        const auto& primitive = builder.Primitives()[0];
        EXPECT_EQ(primitive.vertices.size(), row.vertices) << row.what;
        EXPECT_EQ(primitive.indices.size(), 6u) << row.what;
        // Winding is kept: each triangle's indices name its own corners in order.
        const auto& i = primitive.indices;
        // Checked by looking positions up through the indices, because the index values themselves
        // differ from row to row with the number of merged corners.
        EXPECT_EQ(primitive.KeyOf(i[1]).px, 1.0);
        EXPECT_EQ(primitive.KeyOf(i[2]).py, 1.0);
        EXPECT_EQ(primitive.KeyOf(i[5]).px, 0.0);
        EXPECT_EQ(primitive.KeyOf(i[5]).py, 1.0);
    }

    // Corners of different primitives never merge.
    GlbBuilder builder;
    // Each primitive numbers its vertices from 0. The second one gets the same triangle twice and
    // so holds 3 vertices but 6 indices: repeated corners merge, repeated triangles do not.
    builder.AddMaterial(GlbMaterial{});
    builder.AddMaterial(GlbMaterial{});
    const double p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
    ASSERT_TRUE(AddTri(builder, 0, p0, p1, p2));
    ASSERT_TRUE(AddTri(builder, 1, p0, p1, p2));
    ASSERT_TRUE(AddTri(builder, 1, p0, p1, p2));
    EXPECT_EQ(builder.Primitives()[0].vertices.size(), 3u);
    EXPECT_EQ(builder.Primitives()[1].vertices.size(), 3u);
    EXPECT_EQ(builder.Primitives()[1].indices, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2}));
}

TEST(GlbStore, KeyEqualityAndHash) {
    GlbBuilder::VertexKey a{1.5, -2.0, 0.0, 0.0f, 0.0f, 1.0f, 0.25f, 0.5f, 0};
    GlbBuilder::VertexKey b = a;
    EXPECT_TRUE(a == b);
    // By value 0.0 == -0.0, so this fails if the comparison is done on numbers instead of bits.
    b.pz = -0.0;
    EXPECT_FALSE(a == b);
    b = a;
    // The nearest float above 0.5, one bit away: there is no tolerance in the comparison.
    b.v = std::nextafter(0.5f, 1.0f);
    EXPECT_FALSE(a == b);
    GlbBuilder::VertexKey n1 = a, n2 = a;
    // Set from one constant, so both keys hold the same NaN bits.
    n1.px = n2.px = kNaN;  // the same NaN bits: equal, whatever NaN compares like
    EXPECT_TRUE(n1 == n2);

    // Equal keys hash alike; flipping any one bit of the key's 44 stored bytes changes both halves
    // of the hash (the upper half places a key in the vertex map, the lower one tells keys apart
    // there).
    EXPECT_EQ(GlbBuilder::VertexKeyHash{}(n1), GlbBuilder::VertexKeyHash{}(n2));
    // An ordinary key, one that differs from it in v, and one of zeros, where a hash that merely
    // multiplies its input would be at its weakest.
    for (const auto& key : {a, b, GlbBuilder::VertexKey{0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        const uint64_t base = GlbBuilder::VertexKeyHash{}(key);
        // 44 bytes are three double positions and five floats, 24 + 20. The ninth member lies
        // after them and is left out, since it is not part of what the hash has to tell apart.
        for (size_t bit = 0; bit < 44 * 8; ++bit) {
            GlbBuilder::VertexKey flipped = key;
            auto* bytes = reinterpret_cast<unsigned char*>(&flipped);
            bytes[bit / 8] = static_cast<unsigned char>(bytes[bit / 8] ^ (1u << (bit % 8)));
            const uint64_t hash = GlbBuilder::VertexKeyHash{}(flipped);
            // Both halves are checked separately, because a change confined to one half would
            // leave either the place in the map or the check value there the same.
            EXPECT_NE(hash >> 32, base >> 32) << bit;
            EXPECT_NE(static_cast<uint32_t>(hash), static_cast<uint32_t>(base)) << bit;
        }
    }
}

// Every stored vertex is found again as itself.
void ExpectEveryVertexFound(const GlbBuilder::Primitive& primitive) {
    // KeyOf puts the full key together again from what is stored, and Find has to lead it back to
    // the same number. A vertex lost while the table grew, or hidden by an equal entry, fails
    // here. The ASSERT ends this helper only, not the test that calls it.
    for (uint32_t k = 0; k < primitive.vertices.size(); ++k) {
        const GlbBuilder::VertexKey key = primitive.KeyOf(k);
        ASSERT_EQ(primitive.Find(key, GlbBuilder::VertexKeyHash{}(key)), k);
    }
}

TEST(GlbStore, ManyVerticesKeepTheMapExactAndBelowFullLoad) {
    GlbBuilder builder;
    builder.AddMaterial(GlbMaterial{});
    // A 200 x 200 grid of quads on a smooth surface: every inner corner is shared by six triangles.
    const int n = 200;
    // A corner depends on nothing but its grid position, so the triangles that meet there hand in
    // the same bits and merge. The position is computed from i and j rather than summed up step by
    // step, which would give different roundings.
    auto corner = [](int i, int j) {
        const double x = i * 0.1, y = j * 0.1;
        return Corner{{x, y, std::sin(x) * std::cos(y)},
                      {-std::cos(x) * std::cos(y), std::sin(x) * std::sin(y), 1},
                      {x, y}};
    };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            ASSERT_TRUE(AddTri(builder, 0, corner(i, j), corner(i + 1, j), corner(i + 1, j + 1)));
            ASSERT_TRUE(AddTri(builder, 0, corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)));
        }
    }
    const auto& primitive = builder.Primitives()[0];
    // 201 x 201 = 40401 vertices from 80000 triangles, that is from 240000 corners handed in.
    EXPECT_EQ(primitive.vertices.size(), static_cast<size_t>((n + 1) * (n + 1)));
    EXPECT_EQ(primitive.map.size(), primitive.vertices.size());
    // The two limits bound the table from both sides: not fuller than one entry per slot, and not
    // so large that three quarters of it stand empty.
    EXPECT_LE(primitive.map.load_factor(), 1.0);
    EXPECT_GT(primitive.map.load_factor(), 0.25);
    ExpectEveryVertexFound(primitive);
}

// A table grown beyond a few hundred thousand vertices is refilled on several threads: every
// vertex is still found as itself, and corners given again add nothing.
TEST(GlbStore, LargeTablesRefilledInParallelKeepEveryVertex) {
    GlbBuilder builder;
    builder.AddMaterial(GlbMaterial{});
    constexpr size_t kTriangles = 80000;  // 240000 distinct corners
    std::vector<Vantagefield::GlbTriangle> triangles(kTriangles);
    for (size_t t = 0; t < kTriangles; ++t) {
        auto& tri = triangles[t];
        tri.material = 0;
        for (int k = 0; k < 3; ++k) {
            // Corner 1 of triangle t has the same x as corner 0 of triangle t + 4, because 4 *
            // 0.25 = 1. The z of x * 1e-3 differs from triangle to triangle and keeps such corners
            // apart, so the vertex count is exact.
            const double x = static_cast<double>(t) * 0.25;
            const double pos[3] = {x + (k == 1), static_cast<double>(k == 2), x * 1e-3};
            for (int a = 0; a < 3; ++a) {
                tri.pos[k][a] = pos[a];
                tri.nrm[k][a] = a == 2 ? 1.0 : 0.0;
            }
            tri.uv[k][0] = pos[0];
            tri.uv[k][1] = pos[1];
        }
    }
    // The first call stores 240000 new vertices in a single batch. The second hands in the same
    // corners, which must be found in the refilled table: it adds indices but no vertices.
    builder.AddTriangles(triangles.data(), triangles.size(), nullptr);
    builder.AddTriangles(triangles.data(), triangles.size(), nullptr);
    const auto& primitive = builder.Primitives()[0];
    ASSERT_EQ(primitive.vertices.size(), 3 * kTriangles);
    EXPECT_EQ(primitive.map.size(), primitive.vertices.size());
    EXPECT_LE(primitive.map.load_factor(), 0.8);
    ExpectEveryVertexFound(primitive);
}

// Normals are kept once while few, then appended: vertices stored on either side of the switch,
// with a normal kept before it or appended after it, are found again and never merged with a
// vertex whose normal differs only in its bits.
TEST(GlbStore, VerticesAreFoundAcrossTheNormalTablesSwitch) {
    GlbBuilder builder;
    builder.AddMaterial(GlbMaterial{});
    // Triangle t has three corners with a normal of its own, so after 4096 normals the table has
    // fewer than four vertices per normal and appends.
    const auto triangle = [](int t, double shift) {
        // Triangles start 2 apart and are 1 wide. With a shift of 0 the x values are whole
        // numbers, with 0.5 they are halves, so a shifted triangle meets no corner of an unshifted
        // one.
        const double x = t * 2.0 + shift;
        // The angle goes up to 5.999, less than a full turn, so no two triangles have the same
        // normal, while triangles of equal t share theirs whatever the shift.
        const double n[3] = {std::cos(t * 0.001), std::sin(t * 0.001), 0.25};
        std::array<Corner, 3> c{};
        const double pos[3][3] = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
        for (int k = 0; k < 3; ++k) {
            c[k] = Corner{{pos[k][0], pos[k][1], pos[k][2]}, {n[0], n[1], n[2]}, {0.5, 0.5}};
        }
        return c;
    };
    const auto add = [&](const std::array<Corner, 3>& c) {
        return AddTri(builder, 0, c[0], c[1], c[2]);
    };
    constexpr int kTriangles = 6000;
    for (int t = 0; t < kTriangles; ++t) ASSERT_TRUE(add(triangle(t, 0)));
    const auto& primitive = builder.Primitives()[0];
    // Without this the test could pass on a table that still shares its normals, and the vertices
    // would lie on one side of the switch only.
    ASSERT_FALSE(primitive.normals.Shared());
    ASSERT_EQ(primitive.vertices.size(), 3u * kTriangles);
    // While normals are shared a triangle adds one, afterwards one for each of its three vertices.
    // With the switch at 4096 that is about 4096 + 1904 * 3 = 9808 normals for 18000 vertices.
    ASSERT_LT(primitive.normals.size(), primitive.vertices.size());  // kept ones were shared

    // The same corners again (from both sides of the switch) and, shifted, new corners with
    // normals kept before the switch: only the shifted ones are new.
    for (int t = 0; t < kTriangles; t += 7) ASSERT_TRUE(add(triangle(t, 0)));
    EXPECT_EQ(primitive.vertices.size(), 3u * kTriangles);
    // The positions are new but the normals are among the early, shared ones: 100 triangles add
    // 300 vertices. The second round repeats them and must find each, although these vertices were
    // stored after the switch.
    for (int t = 0; t < 100; ++t) ASSERT_TRUE(add(triangle(t, 0.5)));
    for (int t = 0; t < 100; ++t) ASSERT_TRUE(add(triangle(t, 0.5)));
    EXPECT_EQ(primitive.vertices.size(), 3u * kTriangles + 300);

    // A normal differing only in the sign of a zero component is another vertex.
    Corner a{{-5, 0, 0}, {0, 0, 1}, {0, 0}}, b{{-4, 0, 0}, {0, 0, 1}, {0, 0}},
        c{{-5, 1, 0}, {0, 0, 1}, {0, 0}};
    // Three new vertices, then one more for the corner whose normal has -0.0; the repeated b and c
    // are found. That makes the 304 = 300 + 3 + 1 checked below.
    ASSERT_TRUE(AddTri(builder, 0, a, b, c));
    a.nrm[0] = -0.0;
    ASSERT_TRUE(AddTri(builder, 0, a, b, c));
    EXPECT_EQ(primitive.vertices.size(), 3u * kTriangles + 304);

    ExpectEveryVertexFound(primitive);
}

// The batch entry stores, refuses and counts exactly as one AddTriangle call per triangle: a mix of
// shared and new corners, refusals of every kind, and enough vertices to grow the maps.
TEST(GlbStore, BatchesStoreAsSingleCalls) {
    std::vector<Vantagefield::GlbTriangle> triangles(20000);
    uint64_t state = 7;
    const auto next = [&state](int range) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on each run and
        // platform. The value is taken from the upper bits, since the lowest bits of such a
        // generator repeat after short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state >> 33) % static_cast<uint64_t>(range));
    };
    for (Vantagefield::GlbTriangle& t : triangles) {
        // One triangle in ten draws its material from -2 to 2, and two of those five do not exist,
        // so about 4 in 100 are refused for their material.
        t.material = next(10) == 0 ? next(5) - 2 : next(3);
        for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < 3; ++a) {
                // The 40 steps on each axis make equal positions likely, and normals of -1, 0 or 1
                // include the zero normal, which the store has to replace.
                t.pos[k][a] = next(40) * 0.25;
                t.nrm[k][a] = next(3) - 1;
            }
            t.uv[k][0] = next(4) * 0.5;
            t.uv[k][1] = 0;
        }
        // Three draws out of fifty spoil a position: a NaN, a value no float can hold, and a third
        // corner equal to the first, which leaves no area. With the unknown materials about a
        // tenth of the 20000 are refused, enough for the 1000 asked for below.
        const int odd = next(50);
        if (odd == 0) t.pos[1][2] = kNaN;
        if (odd == 1) t.pos[2][0] = -1e39;
        if (odd == 2) std::memcpy(t.pos[2], t.pos[0], sizeof t.pos[0]);
    }
    GlbBuilder single, batched;
    for (GlbBuilder* builder : {&single, &batched}) {
        for (int m = 0; m < 3; ++m) builder->AddMaterial(GlbMaterial{});
    }
    // 9 is neither verdict, so an entry that the batch call skipped is seen in the comparison.
    std::vector<uint8_t> accepted(triangles.size(), 9);
    // Split into 7 and the rest, to show that the place where a batch ends has no effect. The
    // verdict pointer has to move on together with the triangles.
    batched.AddTriangles(triangles.data(), 7, accepted.data());
    batched.AddTriangles(triangles.data() + 7, triangles.size() - 7, accepted.data() + 7);
    size_t refused = 0;
    for (size_t i = 0; i < triangles.size(); ++i) {
        const Vantagefield::GlbTriangle& t = triangles[i];
        const bool stored = single.AddTriangle(t.material, t.pos[0], t.nrm[0], t.uv[0], t.pos[1],
                                               t.nrm[1], t.uv[1], t.pos[2], t.nrm[2], t.uv[2]);
        EXPECT_EQ(accepted[i], stored ? 1 : 0) << i;
        refused += stored ? 0 : 1;
    }
    EXPECT_GT(refused, 1000u);
    EXPECT_EQ(batched.CallCount(), single.CallCount());
    EXPECT_EQ(batched.TriangleCount(), single.TriangleCount());
    EXPECT_EQ(batched.DegenerateCount(), single.DegenerateCount());
    EXPECT_EQ(batched.NonFiniteCount(), single.NonFiniteCount());
    for (size_t m = 0; m < 3; ++m) {
        const auto& a = single.Primitives()[m];
        const auto& b = batched.Primitives()[m];
        // Makes sure that the maps had to grow, otherwise the equality below would say little
        // about growing.
        EXPECT_GT(a.map.size(), 1000u);
        EXPECT_EQ(a.indices, b.indices);
        ASSERT_EQ(a.vertices.size(), b.vertices.size());
        // Compared by position in the list, so both ways must also number their vertices in the
        // same order.
        for (size_t v = 0; v < a.vertices.size(); ++v)  // the 44 bytes before the padding
            ASSERT_EQ(std::memcmp(&a.vertices[v], &b.vertices[v], 44), 0) << m << " " << v;
    }
    // An empty batch is allowed to come with null pointers and counts as no call at all.
    batched.AddTriangles(nullptr, 0, nullptr);
    EXPECT_EQ(batched.CallCount(), single.CallCount());
}

TEST(GlbStore, MaterialsAndTexturesAreNeverMerged) {
    GlbBuilder builder;
    GlbMaterial material;
    material.name = "brick";
    // The number returned is the place in the list, also for a material or image equal to an
    // earlier one, so a caller may count on consecutive numbers. A texture without bytes is
    // refused with -1 and takes up no number: the first real one still gets 0.
    EXPECT_EQ(builder.AddMaterial(material), 0);
    EXPECT_EQ(builder.AddMaterial(material), 1);
    EXPECT_EQ(builder.Primitives().size(), 2u);

    EXPECT_EQ(builder.AddTexture({}, "image/png", "empty"), -1);
    EXPECT_TRUE(builder.Images().empty());
    EXPECT_EQ(builder.AddTexture({1, 2, 3}, "image/png", "a"), 0);
    EXPECT_EQ(builder.AddTexture({1, 2, 3}, "image/png", "a"), 1);
    EXPECT_EQ(builder.AddTexture({}, "image/png", ""), -1);
    ASSERT_EQ(builder.Images().size(), 2u);
    EXPECT_EQ(builder.Images()[1].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(builder.Images()[1].mimeType, "image/png");
    EXPECT_EQ(builder.Images()[1].name, "a");
}

// ---- The document

TEST(GlbWriter, OneTriangleFile) {
    const GlbBuilder builder = OneTriangle();
    Bytes out;
    GlbBuildStats stats;
    ASSERT_TRUE(BuildOk(builder, out, stats, "Vantagefield AI for ARCHICAD 0.2.0"));
    Glb glb;
    ASSERT_TRUE(ParseGlb(out, glb));
    // Read lowest byte first, the number is the text glTF, which the next line checks on the raw
    // bytes.
    EXPECT_EQ(glb.magic, 0x46546C67u);
    EXPECT_EQ(0, std::memcmp(out.data(), "glTF", 4));
    EXPECT_EQ(glb.version, 2u);
    EXPECT_EQ(glb.jsonChunkType, 0x4E4F534Au);
    EXPECT_EQ(glb.binChunkType, 0x004E4942u);

    // Compared as text, so the order of the members and the form of the numbers count as well. The
    // sizes follow from three vertices: 36 bytes of positions, 36 of normals and 12 of indices
    // make 84. Without a texture there are neither texture coordinates nor image lists.
    const std::string expected =
        R"({"asset":{"version":"2.0","generator":"Vantagefield AI for ARCHICAD 0.2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
        R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"material":0}]}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,1,1,1],"metallicFactor":0,"roughnessFactor":0.9},)"
        R"("doubleSided":true}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
        R"("min":[-1,0,-2],"max":[1,3,2]},{"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"},)"
        R"({"bufferView":2,"componentType":5125,"count":3,"type":"SCALAR"}],"bufferViews":[)"
        R"({"buffer":0,"byteOffset":0,"byteLength":36,"target":34962},{"buffer":0,"byteOffset":36,"byteLength":36,"target":34962},)"
        R"({"buffer":0,"byteOffset":72,"byteLength":12,"target":34963}],"buffers":[{"byteLength":84}]})";
    // The outer % 4 turns a remainder of 4 into 0, for a text that already ends on a boundary.
    // JSON is padded with spaces, so it stays valid JSON.
    const size_t pad = (4 - expected.size() % 4) % 4;
    EXPECT_EQ(glb.jsonChunk, expected + std::string(pad, ' '));
    EXPECT_EQ(glb.binChunkLength, 84u);
    EXPECT_EQ(out.size(), 12 + 8 + expected.size() + pad + 8 + 84);

    // Positions in file axes: (X - 11, Z - 5, -(Y - 22)); normals (nX, nZ, -nY); indices.
    const float positions[9] = {-1, 0, 2, 1, 0, 2, -1, 3, -2};
    // Equality is right for these floats, since whole numbers this small are exact. The third
    // corner (10, 24, 8) becomes (10 - 11, 8 - 5, -(24 - 22)) = (-1, 3, -2).
    for (int k = 0; k < 9; ++k) EXPECT_EQ(LeFloat(&glb.bin[4 * k]), positions[k]) << k;
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(LeFloat(&glb.bin[36 + 12 * v]), 0.0f);
        EXPECT_EQ(LeFloat(&glb.bin[36 + 12 * v + 4]), 1.0f);
        // The model normal (0, 0, 1) becomes (0, 1, -0): the third component is the negated y, and
        // negating 0 gives -0.0, which only a comparison of bits can see.
        EXPECT_EQ(Bits(LeFloat(&glb.bin[36 + 12 * v + 8])), Bits(-0.0f));
        EXPECT_EQ(Le32(&glb.bin[72 + 4 * v]), static_cast<uint32_t>(v));
    }

    EXPECT_EQ(stats.triangles, 1u);
    EXPECT_EQ(stats.vertices, 3u);
    EXPECT_EQ(stats.primitives, 1u);
    EXPECT_EQ(stats.textures, 0u);
    EXPECT_EQ(stats.textureBytes, 0u);
    EXPECT_EQ(stats.trianglesSubmitted, 1u);
    // The size is in file axes, so the height of 3 comes second and the model's y extent of 4
    // last. The offset below stays in model axes: 11, 22 and the lowest z, 5.
    EXPECT_EQ(stats.bbox[0], 2.0);
    EXPECT_EQ(stats.bbox[1], 3.0);
    EXPECT_EQ(stats.bbox[2], 4.0);
    EXPECT_EQ(stats.originalOffset[0], 11.0);
    EXPECT_EQ(stats.originalOffset[1], 22.0);
    EXPECT_EQ(stats.originalOffset[2], 5.0);

    // The same store always gives the same bytes, and out is replaced rather than appended to.
    Bytes again = {7, 7};
    GlbBuildStats stats2;
    ASSERT_TRUE(BuildOk(builder, again, stats2, "Vantagefield AI for ARCHICAD 0.2.0"));
    EXPECT_EQ(again, out);
}

TEST(GlbWriter, NothingToExport) {
    struct Row {
        const char* what;
        int materials;
        int goodTriangles;
    };
    GlbBuilder empty;
    GlbBuilder refusedOnly;
    refusedOnly.AddMaterial(GlbMaterial{});
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, nan[3] = {kNaN, 0, 0};
    AddTri(refusedOnly, 0, a, b, b);    // degenerate
    AddTri(refusedOnly, 0, a, b, nan);  // non-finite
    // Two of these corners are equal as well, but the unknown material is found first: the
    // degenerate count at the end is 2, from the first and the last call.
    AddTri(refusedOnly, 5, a, b, a);    // no such material
    AddTri(refusedOnly, 0, a, a, a);    // degenerate
    for (const GlbBuilder* builder : {&empty, &refusedOnly}) {
        Bytes out = {1, 2, 3};
        GlbBuildStats stats;
        // Left-over values in out, stats and error, so the checks show that a failed build clears
        // or replaces them rather than leaving the caller with old results.
        stats.vertices = 99;
        stats.bbox[0] = 5;
        std::string error = "old";
        EXPECT_FALSE(builder->Build("g", out, stats, error));
        EXPECT_EQ(error, "no triangles to export");
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(stats.vertices, 0u);
        EXPECT_EQ(stats.bbox[0], 0.0);
        EXPECT_EQ(stats.triangles, 0u);
        // The store's own counters are reported even though nothing was built, so a caller can
        // tell an empty model from one whose triangles were refused.
        EXPECT_EQ(stats.trianglesSubmitted, builder->CallCount());
        EXPECT_EQ(stats.degenerateDropped, builder->DegenerateCount());
        EXPECT_EQ(stats.nonFiniteDropped, builder->NonFiniteCount());
    }
    EXPECT_EQ(refusedOnly.CallCount(), 4u);
    EXPECT_EQ(refusedOnly.DegenerateCount(), 2u);
    EXPECT_EQ(refusedOnly.NonFiniteCount(), 1u);
}

TEST(GlbWriter, MaterialEntries) {
    struct Row {
        const char* what;
        double baseColor[4];
        bool alphaMask;
        bool doubleSided;
        double metallic, roughness;
        std::string name;
        std::string expected;
    };
    // The opacity decides the alpha mode only if there is no mask: 0.9995 is written as opaque and
    // 0.998 as BLEND, with the limit at 0.999. An opaque material gets no alphaMode, a
    // single-sided one no doubleSided and an unnamed one no name. In the row with byte 1 the
    // literal is cut in two, because a c right after \x01 would be read as another hex digit.
    const Row rows[] = {
        {"opacity 0.9995 stays opaque",
         {1, 0.5, 0.25, 0.9995},
         false,
         true,
         0,
         0.9,
         "",
         R"({"pbrMetallicRoughness":{"baseColorFactor":[1,0.5,0.25,0.9995],"metallicFactor":0,"roughnessFactor":0.9},"doubleSided":true})"},
        {"opacity 0.998 blends",
         {1, 1, 1, 0.998},
         false,
         true,
         0,
         0.9,
         "",
         R"({"pbrMetallicRoughness":{"baseColorFactor":[1,1,1,0.998],"metallicFactor":0,"roughnessFactor":0.9},"alphaMode":"BLEND","doubleSided":true})"},
        {"a mask whatever the opacity",
         {1, 1, 1, 0.2},
         true,
         true,
         0,
         0.9,
         "",
         R"({"pbrMetallicRoughness":{"baseColorFactor":[1,1,1,0.2],"metallicFactor":0,"roughnessFactor":0.9},"alphaMode":"MASK","alphaCutoff":0.5,"doubleSided":true})"},
        {"opacity above 1 is clamped",
         {0.1, 0.2, 0.3, 1.5},
         false,
         false,
         1,
         0.5,
         "",
         R"({"pbrMetallicRoughness":{"baseColorFactor":[0.1,0.2,0.3,1],"metallicFactor":1,"roughnessFactor":0.5}})"},
        {"opacity below 0 is clamped",
         {0, 0, 0, -0.5},
         false,
         true,
         0,
         0.9,
         "",
         R"({"pbrMetallicRoughness":{"baseColorFactor":[0,0,0,0],"metallicFactor":0,"roughnessFactor":0.9},"alphaMode":"BLEND","doubleSided":true})"},
        {"six significant digits",
         {0.123456789, 1e-5, 123456789, 1},
         false,
         false,
         0.00001234,
         2.0 / 3.0,
         "",
         R"({"pbrMetallicRoughness":{"baseColorFactor":[0.123457,1e-05,1.23457e+08,1],"metallicFactor":1.234e-05,"roughnessFactor":0.666667}})"},
        {"name with a quote and byte 1",
         {1, 1, 1, 1},
         false,
         false,
         0,
         0.9,
         std::string("a\"b\x01"
                     "c"),
         R"({"name":"a\"b\u0001c","pbrMetallicRoughness":{"baseColorFactor":[1,1,1,1],"metallicFactor":0,"roughnessFactor":0.9}})"},
        {"UTF-8 name byte for byte",
         {1, 1, 1, 1},
         false,
         false,
         0,
         0.9,
         "Ziegel \xC3\xA4\xE2\x82\xAC",
         "{\"name\":\"Ziegel "
         "\xC3\xA4\xE2\x82\xAC\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,1],"
         "\"metallicFactor\":0,\"roughnessFactor\":0.9}}"},
    };
    for (const Row& row : rows) {
        GlbMaterial material;
        // Relies on both arrays being four doubles; the size is taken from the destination.
        std::memcpy(material.baseColor, row.baseColor, sizeof material.baseColor);
        material.alphaMask = row.alphaMask;
        material.doubleSided = row.doubleSided;
        material.metallic = row.metallic;
        material.roughness = row.roughness;
        material.name = row.name;
        const GlbBuilder builder = OneTriangle(material);
        Bytes out;
        GlbBuildStats stats;
        ASSERT_TRUE(BuildOk(builder, out, stats)) << row.what;
        Glb glb;
        ASSERT_TRUE(ParseGlb(out, glb)) << row.what;
        const std::string& text = glb.jsonChunk;
        // 13 is the length of the searched text, so from is the start of the first entry. The
        // store has one material and no image, so the entry ends right where the accessors follow.
        const size_t from = text.find("\"materials\":[") + 13;
        const size_t to = text.find("],\"accessors\"");
        EXPECT_EQ(text.substr(from, to - from), row.expected) << row.what;
    }
}

TEST(GlbWriter, JsonEscape) {
    struct Row {
        std::string in, out;
    };
    // Quotes, backslashes and bytes below 0x20 are escaped; the slash, 0x7F and bytes from 0x80 on
    // pass through, even FF FE, which is no valid UTF-8. The strings with a length of 1 are needed
    // for the zero byte, which would otherwise end the literal.
    const Row rows[] = {
        {"plain", "plain"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string("\x01", 1), "\\u0001"},
        {std::string("\x1F", 1), "\\u001F"},
        {std::string("\x00", 1), "\\u0000"},
        {std::string("\x0B", 1), "\\u000B"},
        {"\x7F", "\x7F"},
        {"/", "/"},
        {"\xC3\xA4\xF0\x9F\x8F\xA0", "\xC3\xA4\xF0\x9F\x8F\xA0"},
        {"\xFF\xFE", "\xFF\xFE"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(JsonEscape(row.in, JsonHexCase::Upper), row.out);

    // The 9 already there must stay: the value is added behind it, lowest byte first.
    Bytes v = {9};
    Vantagefield::glb::AppendU32(v, 0x12345678u);
    EXPECT_EQ(v, (Bytes{9, 0x78, 0x56, 0x34, 0x12}));
}

TEST(GlbWriter, TextureOutOfRangeWritesNoTextureAndNoCoordinates) {
    GlbBuilder builder;
    GlbMaterial material;
    // Two images are registered, so 3 points past the end. Such a material is written as an
    // untextured one, not refused.
    material.textureIndex = 3;
    builder.AddMaterial(material);
    builder.AddTexture({1, 2, 3, 4}, "image/png", "one");
    builder.AddTexture({5, 6}, "image/png", "two");
    const Corner a{{0, 0, 0}, {0, 0, 1}, {0.5, 0.5}}, b{{1, 0, 0}, {0, 0, 1}, {1, 0}},
        c{{0, 1, 0}, {0, 0, 1}, {0, 1}};
    ASSERT_TRUE(AddTri(builder, 0, a, b, c));
    Bytes out;
    GlbBuildStats stats;
    ASSERT_TRUE(BuildOk(builder, out, stats));
    Glb glb;
    ASSERT_TRUE(ParseGlb(out, glb));
    // Positions and normals. The corners do have texture coordinates, but nothing in the file
    // would use them.
    EXPECT_EQ(glb.doc["meshes"][0]["primitives"][0]["attributes"].size(), 2u);
    EXPECT_FALSE(glb.doc["materials"][0]["pbrMetallicRoughness"].contains("baseColorTexture"));
    EXPECT_FALSE(glb.doc.contains("images"));
    EXPECT_FALSE(glb.doc.contains("textures"));
    EXPECT_FALSE(glb.doc.contains("samplers"));
    // 36 + 36 + 12, as for an untextured triangle: neither the coordinates nor the two unused
    // images take up space in the buffer.
    EXPECT_EQ(glb.doc["buffers"][0]["byteLength"], 84);
    EXPECT_EQ(stats.textures, 0u);
}

TEST(GlbWriter, UsedImagesAreWrittenOnceAndRenumbered) {
    GlbBuilder builder;
    EXPECT_EQ(builder.AddTexture({1, 1, 1, 1, 1}, "image/png", "first"), 0);  // 5 bytes, used
    EXPECT_EQ(builder.AddTexture({2, 2, 2}, "image/jpeg", "unused"), 1);      // never used
    EXPECT_EQ(builder.AddTexture({3, 3, 3, 3, 3, 3, 3}, "image/png", ""),
              2);  // 7 bytes, used twice
    GlbMaterial uses2, uses0, plain, unused;
    uses2.textureIndex = 2;
    uses0.textureIndex = 0;
    unused.textureIndex = 1;      // registered, but its primitive gets no triangle
    builder.AddMaterial(uses2);   // 0
    builder.AddMaterial(unused);  // 1: no triangles, written nowhere
    builder.AddMaterial(uses0);   // 2
    builder.AddMaterial(plain);   // 3
    builder.AddMaterial(uses2);   // 4
    const Corner a{{0, 0, 0}, {0, 0, 1}, {0, 0}}, b{{1, 0, 0}, {0, 0, 1}, {1, 0}},
        c{{0, 1, 0}, {0, 0, 1}, {0, 1}};
    // Material 1 gets no triangle. It drops out of the file, and its image with it, so the
    // materials after it move up by one.
    for (int32_t m : {0, 2, 3, 4}) ASSERT_TRUE(AddTri(builder, m, a, b, c));

    Bytes out;
    GlbBuildStats stats;
    ASSERT_TRUE(BuildOk(builder, out, stats));
    Glb glb;
    ASSERT_TRUE(ParseGlb(out, glb));
    const json& doc = glb.doc;
    EXPECT_EQ(stats.primitives, 4u);
    EXPECT_EQ(stats.textures, 2u);
    // 5 + 7: the image used by two materials counts once, the unused one not at all.
    EXPECT_EQ(stats.textureBytes, 12u);
    ASSERT_EQ(doc["materials"].size(), 4u);
    // Images are numbered in the order of the store, not of their first use: the first material
    // uses store image 2, which becomes 1 because image 1 is left out, while store image 0 stays
    // 0.
    EXPECT_EQ(doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 1);
    EXPECT_EQ(doc["materials"][1]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 0);
    EXPECT_FALSE(doc["materials"][2]["pbrMetallicRoughness"].contains("baseColorTexture"));
    EXPECT_EQ(doc["materials"][3]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 1);
    EXPECT_EQ(doc["textures"],
              json::parse(R"([{"sampler":0,"source":0},{"sampler":0,"source":1}])"));
    EXPECT_EQ(doc["samplers"],
              json::parse(R"([{"magFilter":9729,"minFilter":9987,"wrapS":10497,"wrapT":10497}])"));

    // Views: three textured primitives of 4 views and one plain of 3 make 15 geometry views.
    const auto& prims = doc["meshes"][0]["primitives"];
    // The views run on through the primitives: 0 to 3, 4 to 7, 8 to 10 for the plain one and 11 to
    // 14. The indices are the last view of each, hence 3 and 14.
    EXPECT_EQ(prims[0]["attributes"]["TEXCOORD_0"], 2);
    EXPECT_EQ(prims[0]["indices"], 3);
    EXPECT_EQ(prims[2]["attributes"], json::parse(R"({"POSITION":8,"NORMAL":9})"));
    EXPECT_EQ(prims[3]["indices"], 14);
    EXPECT_EQ(prims[3]["material"], 3);
    ASSERT_EQ(doc["images"].size(), 2u);
    EXPECT_EQ(doc["images"][0],
              json::parse(R"({"bufferView":15,"mimeType":"image/png","name":"first"})"));
    // An empty name is left out instead of being written as an empty string.
    EXPECT_EQ(doc["images"][1], json::parse(R"({"bufferView":16,"mimeType":"image/png"})"));
    // One accessor for each geometry view; the image views 15 and 16 have none.
    EXPECT_EQ(doc["accessors"].size(), 15u);

    // Geometry is 3 x 108 + 84 = 408 bytes; the images follow at 408 (5 bytes), three zero bytes,
    // then 416 (7 bytes); the buffer is 423 bytes and the chunk 424.
    const auto& views = doc["bufferViews"];
    ASSERT_EQ(views.size(), 17u);
    EXPECT_EQ(views[15], json::parse(R"({"buffer":0,"byteOffset":408,"byteLength":5})"));
    EXPECT_EQ(views[16], json::parse(R"({"buffer":0,"byteOffset":416,"byteLength":7})"));
    // The buffer's length counts the data alone, the chunk's length includes the zero byte that
    // fills it up to a multiple of 4.
    EXPECT_EQ(doc["buffers"][0]["byteLength"], 423);
    EXPECT_EQ(glb.binChunkLength, 424u);
    EXPECT_EQ(Bytes(glb.bin.begin() + 408, glb.bin.end()),
              (Bytes{1, 1, 1, 1, 1, 0, 0, 0, 3, 3, 3, 3, 3, 3, 3, 0}));
    // Every geometry view starts 4-byte aligned and views follow each other without gaps.
    uint64_t expectedOffset = 0;
    // Adds up the lengths so far, so a gap or an overlap between two views shows at the first view
    // after it.
    for (size_t k = 0; k < 15; ++k) {
        EXPECT_EQ(views[k]["byteOffset"], expectedOffset) << k;
        EXPECT_EQ(views[k]["byteOffset"].get<uint64_t>() % 4, 0u);
        expectedOffset += views[k]["byteLength"].get<uint64_t>();
    }
    EXPECT_EQ(expectedOffset, 408u);
}

TEST(GlbWriter, ChunkPadding) {
    // The generator's length steers the JSON length: find the one that makes 1001 bytes.
    const GlbBuilder builder = OneTriangle();
    Bytes out;
    GlbBuildStats stats;
    ASSERT_TRUE(BuildOk(builder, out, stats, ""));
    Glb glb;
    ASSERT_TRUE(ParseGlb(out, glb));
    // The JSON ends with a brace, so the last character that is not a space marks its real length
    // without the padding.
    const size_t bare = glb.jsonChunk.find_last_not_of(' ') + 1;
    // Needed before the subtraction below, which is unsigned and would wrap to a huge length.
    ASSERT_LT(bare, 1001u);
    // Each x adds exactly one byte, as it needs no escaping. 1001 leaves a remainder of 1, which
    // asks for three spaces, the longest padding there is.
    ASSERT_TRUE(BuildOk(builder, out, stats, std::string(1001 - bare, 'x')));
    ASSERT_TRUE(ParseGlb(out, glb));
    EXPECT_EQ(glb.jsonChunkLength, 1004u);
    EXPECT_EQ(glb.jsonChunk.substr(1001), "   ");
    EXPECT_EQ(glb.jsonChunk[1000], '}');

    // A textured triangle (108 bytes) and a 2-byte image: 110 bytes of BIN data, 2 zero bytes.
    GlbBuilder textured;
    GlbMaterial material;
    // The two image bytes come after 3 * 32 + 12 = 108 bytes of geometry. The index comes from the
    // store, so the material is sure to point at the image.
    material.textureIndex = textured.AddTexture({0xAA, 0xBB}, "image/png", "tiny");
    textured.AddMaterial(material);
    const Corner a{{0, 0, 0}, {0, 0, 1}, {0, 0}}, b{{1, 0, 0}, {0, 0, 1}, {1, 0}},
        c{{0, 1, 0}, {0, 0, 1}, {0, 1}};
    ASSERT_TRUE(AddTri(textured, 0, a, b, c));
    ASSERT_TRUE(BuildOk(textured, out, stats));
    ASSERT_TRUE(ParseGlb(out, glb));
    EXPECT_EQ(glb.doc["buffers"][0]["byteLength"], 110);
    EXPECT_EQ(glb.binChunkLength, 112u);
    EXPECT_EQ(Bytes(glb.bin.begin() + 108, glb.bin.end()), (Bytes{0xAA, 0xBB, 0, 0}));
    EXPECT_EQ(out.size() % 4, 0u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, Clang through __has_feature in the branch below.
#define VF_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Tested in an #if of its own, since a compiler without __has_feature could not parse the call
// even behind a defined() in the same condition.
#define VF_UNDER_SANITIZER 1
#endif
#endif

TEST(GlbWriter, RefusesFilesOf4GiB) {
#ifdef VF_UNDER_SANITIZER
    GTEST_SKIP() << "allocates 4 GiB";
#else
    GlbBuilder builder;
    GlbMaterial material;
    Bytes image;
    try {
        // 200 bytes short of 4 GiB, so the image alone would fit. The geometry of 108 bytes and
        // the 28 bytes of headers leave 64 for the JSON, which is far longer, so the sum of the
        // parts goes over the limit.
        image.assign((uint64_t{1} << 32) - 200, 0);
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "not enough memory";
    }
    // Noted before the move, after which the vector's size says nothing about the image.
    const uint64_t imageBytes = image.size();
    material.textureIndex = builder.AddTexture(std::move(image), "image/png", "huge");
    builder.AddMaterial(material);
    const Corner a{{10, 20, 5}, {0, 0, 1}, {0, 0}}, b{{12, 20, 5}, {0, 0, 1}, {1, 0}},
        c{{10, 24, 8}, {0, 0, 1}, {0, 1}};
    ASSERT_TRUE(AddTri(builder, 0, a, b, c));
    Bytes out = {1};
    GlbBuildStats stats;
    std::string error;
    EXPECT_FALSE(builder.Build("g", out, stats, error));
    EXPECT_EQ(error, "exported model exceeds the 4 GB glb size limit");
    EXPECT_TRUE(out.empty());
    // The statistics describe the model that was too large, unlike after an empty store, where
    // they are zero. Only the output is cleared.
    EXPECT_EQ(stats.textures, 1u);
    EXPECT_EQ(stats.textureBytes, imageBytes);
    EXPECT_EQ(stats.primitives, 1u);
    EXPECT_EQ(stats.vertices, 3u);
    EXPECT_EQ(stats.bbox[1], 3.0);
    EXPECT_EQ(stats.originalOffset[0], 11.0);
#endif
}

// ---- Generated stores, checked by the validator and read back by tinygltf

struct SourceTexture {
    // The pixels as they were before encoding, to hold against what a reader decodes.
    Bytes pixels;
    int32_t width, height, channels;
};

struct GeneratedStore {
    std::string name;
    GlbBuilder builder;
    std::vector<SourceTexture> textures;  // by store image index
};

// Boxes (flat shaded) and spheres (smooth, shared corners) over many materials, some textured with
// and without alpha, with degenerate, non-finite and badly-normalled input mixed in.
GeneratedStore Scene(const std::string& name, int materials, int boxes, int spheres,
                     uint32_t seed) {
    GeneratedStore store;
    store.name = name;
    GlbBuilder& builder = store.builder;
    uint32_t state = seed;
    // Uses the upper 24 of the 32 bits and divides by 2^24, so the result is at least 0 and below
    // 1. That is why next() * materials, cut to an integer, is always a known material.
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1 << 24);
    };
    for (int t = 0; t < 3; ++t) {
        // Sizes of 8 x 5, 11 x 6 and 14 x 7, so mixed-up width and height would be noticed. The
        // second image is the one with alpha.
        SourceTexture source{{}, 8 + 3 * t, 5 + t, t == 1 ? 4 : 3};
        Bytes png = Png(source.width, source.height, source.channels, seed + t, &source.pixels);
        builder.AddTexture(std::move(png), "image/png",
                           t == 0 ? "" : "tex \"" + std::to_string(t) + "\"");
        // Added in step with the store's images, so both lists have the same numbering, which the
        // comparison relies on.
        store.textures.push_back(source);
    }
    for (int m = 0; m < materials; ++m) {
        GlbMaterial material;
        material.baseColor[0] = next();
        material.baseColor[1] = next();
        material.baseColor[2] = next();
        material.baseColor[3] = m % 5 == 4 ? 0.5 : 1.0;
        // Materials 1, 5, 9 and so on take the three images in turn. Of the others, those with m %
        // 7 == 6 get the index 9, which does not exist, and must come out untextured; the rest get
        // -1. The mask is set for image 1, the one with transparent pixels.
        material.textureIndex = m % 4 == 1 ? (m / 4) % 3 : (m % 7 == 6 ? 9 : -1);
        material.alphaMask = material.textureIndex == 1;
        material.metallic = m % 3 == 0 ? 0.0 : 0.5;
        material.roughness = 0.9;
        material.doubleSided = m % 2 == 0;
        material.name = m % 3 == 2 ? "" : "material " + std::to_string(m) + " \xC3\xA9";
        builder.AddMaterial(material);
    }
    for (int k = 0; k < boxes; ++k) {
        const int32_t m = static_cast<int32_t>(next() * materials);
        // The scene lies around (1050, -450), far from the origin, so a file that was not
        // recentred could not match.
        const double cx = next() * 100 + 1000, cy = next() * 100 - 500, cz = next() * 20,
                     s = 0.2 + next() * 3;
        for (int axis = 0; axis < 3; ++axis) {
            for (int side = -1; side <= 1; side += 2) {
                double n[3] = {0, 0, 0};
                n[axis] = side;
                // The two other axes in cyclic order, so that u x v points along the positive
                // axis. The corners then run (-, -), (+, -), (+, +), (-, +), counter-clockwise
                // when seen from the positive side.
                const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                Corner q[4];
                for (int i = 0; i < 4; ++i) {
                    double p[3] = {cx, cy, cz};
                    p[axis] += side * s;
                    p[u] += ((i == 1 || i == 2) ? s : -s);
                    p[v] += (i >= 2 ? s : -s);
                    // Normals of length 3, which the store has to scale to 1.
                    q[i] = Corner{{p[0], p[1], p[2]},
                                  {n[0] * 3, n[1] * 3, n[2] * 3},
                                  {(i == 1 || i == 2) ? 1.0 : 0.0, i >= 2 ? 1.0 : 0.0}};
                }
                if (side > 0) {
                    AddTri(builder, m, q[0], q[1], q[2]);
                    AddTri(builder, m, q[0], q[2], q[3]);
                } else {
                    // On the negative side the same order would run clockwise seen from outside,
                    // so the last two corners are swapped and the face still points outwards.
                    AddTri(builder, m, q[0], q[2], q[1]);
                    AddTri(builder, m, q[0], q[3], q[2]);
                }
            }
        }
    }
    const int segments = 12, rings = 8;
    for (int k = 0; k < spheres; ++k) {
        const int32_t m = static_cast<int32_t>(next() * materials);
        const double cx = next() * 100 + 1000, cy = next() * 100 - 500, cz = next() * 20 + 5,
                     r = 0.5 + next() * 4;
        auto corner = [&](int i, int j) {
            // Taking i modulo the segments gives the last column the very same position bits as
            // the first. Its u stays 1 instead of 0, so the vertices along this seam are still
            // kept apart.
            const double theta = M_PI * j / rings, phi = 2 * M_PI * (i % segments) / segments;
            const double d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            return Corner{{cx + r * d[0], cy + r * d[1], cz + r * d[2]},
                          {d[0], d[1], d[2]},
                          {double(i) / segments, double(j) / rings}};
        };
        for (int j = 0; j < rings; ++j) {
            for (int i = 0; i < segments; ++i) {
                // In the top ring the first triangle of each quad would have two corners at the
                // pole, in the bottom ring the second one; both are left out. That leaves 12 * (2
                // * 8 - 2) = 168 triangles for a sphere.
                if (j > 0) AddTri(builder, m, corner(i, j), corner(i, j + 1), corner(i + 1, j));
                if (j < rings - 1)
                    AddTri(builder, m, corner(i + 1, j), corner(i, j + 1), corner(i + 1, j + 1));
            }
        }
    }
    // Refused input mixed in, and accepted input with bad normals and coordinates.
    const Corner a{{1000, -500, 0}, {0, 0, 1}, {0, 0}}, b{{1001, -500, 0}, {0, 0, 1}, {1, 0}};
    const Corner nanPos{{kNaN, 0, 0}, {0, 0, 1}, {0, 0}},
        onLine{{1002, -500, 0}, {0, 0, 1}, {0, 0}};
    const Corner badAttr{{1000, -499, 0}, {kNaN, kNaN, kNaN}, {kNaN, 1e300}};
    // Each round makes four calls: a triangle without area, one with a NaN position and one with
    // an unknown material are refused, the last is kept although one corner has a NaN normal and
    // unusable texture coordinates. The modulo keeps k valid in the scene with one material.
    for (int k = 0; k < 5; ++k) {
        AddTri(builder, k % materials, a, b, onLine);
        AddTri(builder, k % materials, a, nanPos, b);
        AddTri(builder, -1, a, b, badAttr);
        AddTri(builder, k % materials, a, b, badAttr);
    }
    return store;
}

// Fixed seeds, so several tests can generate the same stores again. The single triangle is added
// without any textures, the smallest store that can be built.
std::vector<GeneratedStore> GeneratedStores() {
    std::vector<GeneratedStore> stores;
    stores.push_back(Scene("many-materials", 24, 60, 12, 1));
    stores.push_back(Scene("few-materials", 3, 20, 30, 2));
    stores.push_back(Scene("one-material", 1, 5, 2, 3));
    stores.push_back(Scene("boxes-only", 8, 40, 0, 4));
    {
        GeneratedStore store;
        store.name = "one-triangle";
        store.builder = OneTriangle();
        stores.push_back(std::move(store));
    }
    return stores;
}

// Copies an accessor's values out, for data packed without gaps as the writer lays it out. A
// missing accessor, view or buffer makes at() throw. The copy avoids reading floats through a
// pointer that may not be aligned for them.
template <typename T>
std::vector<T> ReadAccessor(const tinygltf::Model& model, int index, int components) {
    const tinygltf::Accessor& accessor = model.accessors.at(static_cast<size_t>(index));
    const tinygltf::BufferView& view =
        model.bufferViews.at(static_cast<size_t>(accessor.bufferView));
    const tinygltf::Buffer& buffer = model.buffers.at(static_cast<size_t>(view.buffer));
    std::vector<T> values(accessor.count * static_cast<size_t>(components));
    const size_t at = view.byteOffset + accessor.byteOffset;
    EXPECT_LE(at + values.size() * sizeof(T), buffer.data.size());
    std::memcpy(values.data(), buffer.data.data() + at, values.size() * sizeof(T));
    return values;
}

// Reads a written file with tinygltf and compares everything with the store it came from.
void CompareWithStore(const GeneratedStore& store, const Bytes& file) {
    SCOPED_TRACE(store.name);
    tinygltf::TinyGLTF loader;
    // Otherwise tinygltf would widen images to four channels, and neither the channel count nor
    // the pixels could match the originals with three.
    loader.SetPreserveImageChannels(true);
    tinygltf::Model model;
    std::string err, warn;
    ASSERT_TRUE(loader.LoadBinaryFromMemory(&model, &err, &warn, file.data(),
                                            static_cast<unsigned int>(file.size()), ""))
        << err;
    EXPECT_TRUE(err.empty()) << err;

    const GlbBuilder& builder = store.builder;
    // The offset of the file's origin, as the writer computes it.
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    // Over the primitives together, because the file has one origin for the whole model, not one
    // for each primitive.
    for (const auto& primitive : builder.Primitives()) {
        for (const auto& v : primitive.vertices) {
            const double p[3] = {v.px, v.py, v.pz};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    }
    // The middle in x and y, but the lowest point in z, so the model stands on the ground plane of
    // the file.
    const double cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2, z0 = lo[2];

    ASSERT_EQ(model.meshes.size(), 1u);
    const auto& prims = model.meshes[0].primitives;
    // Counts the primitives found in the file. It falls behind the store's own numbering as soon
    // as one without triangles is skipped, and it is also the number of the material in the file.
    size_t written = 0;
    for (const auto& primitive : builder.Primitives()) {
        if (primitive.indices.empty()) continue;
        ASSERT_LT(written, prims.size());
        const tinygltf::Primitive& gp = prims[written];
        EXPECT_EQ(gp.mode, TINYGLTF_MODE_TRIANGLES);
        EXPECT_EQ(gp.material, static_cast<int>(written));
        const auto positions = ReadAccessor<float>(model, gp.attributes.at("POSITION"), 3);
        const auto normals = ReadAccessor<float>(model, gp.attributes.at("NORMAL"), 3);
        const auto indices = ReadAccessor<uint32_t>(model, gp.indices, 1);
        ASSERT_EQ(positions.size(), primitive.vertices.size() * 3);
        ASSERT_EQ(normals.size(), primitive.vertices.size() * 3);
        EXPECT_EQ(indices, primitive.indices);
        for (size_t k = 0; k < primitive.vertices.size(); ++k) {
            const auto& v = primitive.vertices[k];
            // Exact equality holds only if the writer subtracts in double and rounds to float
            // afterwards. At coordinates around 1000, rounding first would lose digits of the
            // small differences.
            EXPECT_EQ(positions[3 * k], static_cast<float>(v.px - cx));
            EXPECT_EQ(positions[3 * k + 1], static_cast<float>(v.pz - z0));
            EXPECT_EQ(positions[3 * k + 2], -static_cast<float>(v.py - cy));
            const GlbBuilder::Normal& n = primitive.NormalOf(k);
            EXPECT_EQ(normals[3 * k], n.nx);
            EXPECT_EQ(normals[3 * k + 1], n.nz);
            EXPECT_EQ(normals[3 * k + 2], -n.ny);
        }

        const GlbMaterial& m = primitive.material;
        // The same condition as in the out-of-range test: an index past the images counts as no
        // texture.
        const bool textured =
            m.textureIndex >= 0 && static_cast<size_t>(m.textureIndex) < builder.Images().size();
        EXPECT_EQ(gp.attributes.count("TEXCOORD_0"), textured ? 1u : 0u);
        const tinygltf::Material& gm = model.materials.at(written);
        EXPECT_EQ(gm.name, m.name);
        const double alpha = std::clamp(m.baseColor[3], 0.0, 1.0);
        // The document has six significant digits, so a factor below 1 can be off by up to 5e-7.
        // The opacity is compared after clamping, as it is written.
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(gm.pbrMetallicRoughness.baseColorFactor.at(k),
                        k < 3 ? m.baseColor[k] : alpha, 1e-6);
        }
        EXPECT_NEAR(gm.pbrMetallicRoughness.metallicFactor, m.metallic, 1e-6);
        EXPECT_NEAR(gm.pbrMetallicRoughness.roughnessFactor, m.roughness, 1e-6);
        // The mask comes before the opacity, so a half-transparent material with a mask is MASK
        // and not BLEND.
        EXPECT_EQ(gm.alphaMode, m.alphaMask ? "MASK" : alpha < 0.999 ? "BLEND" : "OPAQUE");
        EXPECT_EQ(gm.doubleSided, m.doubleSided);
        if (textured) {
            const auto uvs = ReadAccessor<float>(model, gp.attributes.at("TEXCOORD_0"), 2);
            ASSERT_EQ(uvs.size(), primitive.vertices.size() * 2);
            for (size_t k = 0; k < primitive.vertices.size(); ++k) {
                EXPECT_EQ(uvs[2 * k], primitive.vertices[k].u);
                EXPECT_EQ(uvs[2 * k + 1], primitive.vertices[k].v);
            }
            // The material names a texture and the texture names an image, so two steps lead to
            // the image, whose number differs from the store's when images are left out.
            const int textureIndex = gm.pbrMetallicRoughness.baseColorTexture.index;
            ASSERT_GE(textureIndex, 0);
            const tinygltf::Image& image = model.images.at(
                static_cast<size_t>(model.textures.at(static_cast<size_t>(textureIndex)).source));
            const auto& source = builder.Images()[static_cast<size_t>(m.textureIndex)];
            EXPECT_EQ(image.mimeType, source.mimeType);
            EXPECT_EQ(image.name, source.name);
            const tinygltf::BufferView& view =
                model.bufferViews.at(static_cast<size_t>(image.bufferView));
            // The bytes in the buffer are compared first, so a fault in embedding can be told from
            // one in decoding, which the pixels below would show.
            const Bytes embedded(model.buffers[0].data.begin() + static_cast<long>(view.byteOffset),
                                 model.buffers[0].data.begin() +
                                     static_cast<long>(view.byteOffset + view.byteLength));
            EXPECT_EQ(embedded, source.bytes);
            // tinygltf decoded the embedded PNG (through stb_image): the original pixels.
            const SourceTexture& pixels = store.textures.at(static_cast<size_t>(m.textureIndex));
            EXPECT_EQ(image.width, pixels.width);
            EXPECT_EQ(image.height, pixels.height);
            EXPECT_EQ(image.component, pixels.channels);
            EXPECT_TRUE(image.image == pixels.pixels);
        } else {
            EXPECT_EQ(gm.pbrMetallicRoughness.baseColorTexture.index, -1);
        }
        ++written;
    }
    // The loop checks that no primitive is missing, this that the file has none beyond those of
    // the store.
    EXPECT_EQ(written, prims.size());
}

TEST(GlbWriter, GeneratedStoresPassTheValidatorAndReadBack) {
    const std::string dir = TempDir();
    std::vector<std::string> files;
    std::vector<GeneratedStore> stores = GeneratedStores();
    // Each file is compared with its store before it is written to disk; the validator then gets
    // them all in one run.
    for (const GeneratedStore& store : stores) {
        Bytes out;
        GlbBuildStats stats;
        ASSERT_TRUE(BuildOk(store.builder, out, stats, "Vantagefield AI for ARCHICAD 0.2.0"))
            << store.name;
        EXPECT_EQ(stats.triangles, store.builder.TriangleCount());
        EXPECT_GT(stats.vertices, 0u);
        CompareWithStore(store, out);
        files.push_back(dir + "/" + store.name + ".glb");
        WriteFile(files.back(), out);
    }
    std::string output;
    EXPECT_EQ(RunValidator(files, output), 0) << output;
    // Every file is reported, and none with an error.
    for (const std::string& file : files)
        EXPECT_NE(output.find(file + ": 0 errors"), std::string::npos) << output;
}

// Whatever the store holds and the materials say, the document has only finite numbers: far-out
// corners are refused, the extremes kept give finite accessor bounds, and a non-finite material
// factor gives way to its default.
TEST(GlbWriter, OnlyFiniteNumbersInTheDocument) {
    // The largest magnitude the store keeps. Used on both sides of zero, it gives a height of
    // twice that value once the lowest z is moved to 0, so the limit has to leave room for the
    // doubling within a float.
    const double kMax = GlbBuilder::kMaxCoordinate;
    GlbMaterial broken;
    broken.baseColor[0] = kNaN;
    broken.baseColor[1] = kInf;
    broken.baseColor[2] = 0.5;
    broken.baseColor[3] = kNaN;
    broken.metallic = -kInf;
    broken.roughness = kNaN;
    GlbBuilder builder;
    builder.AddMaterial(broken);
    const double p0[3] = {-kMax, -kMax, -kMax}, p1[3] = {kMax, -kMax, kMax},
                 p2[3] = {kMax, kMax, -kMax}, far[3] = {0, 0, 1e39};
    ASSERT_TRUE(AddTri(builder, 0, p0, p1, p2));
    EXPECT_FALSE(AddTri(builder, 0, p0, p1, far));
    Bytes out;
    GlbBuildStats stats;
    ASSERT_TRUE(BuildOk(builder, out, stats));
    EXPECT_EQ(stats.nonFiniteDropped, 1u);
    Glb glb;
    ASSERT_TRUE(ParseGlb(out, glb));
    // Searched in the raw text; neither the generator nor the names contain these letters, so a
    // hit could only come from a number.
    for (const char* word : {"inf", "nan", "INF", "NAN"})
        EXPECT_EQ(glb.jsonChunk.find(word), std::string::npos) << word;
    const json& pbr = glb.doc["materials"][0]["pbrMetallicRoughness"];
    // Each factor is replaced by itself: the NaN and infinite colour components become 1, while
    // the valid 0.5 stays.
    EXPECT_EQ(pbr["baseColorFactor"], json::parse("[1,1,0.5,1]"));
    EXPECT_EQ(pbr["metallicFactor"], 0);
    EXPECT_EQ(pbr["roughnessFactor"], 0.9);
    // The NaN opacity counts as 1, so the material is opaque.
    EXPECT_FALSE(glb.doc["materials"][0].contains("alphaMode"));
    for (const char* bound : {"min", "max"}) {
        for (const json& value : glb.doc["accessors"][0][bound]) {
            ASSERT_TRUE(value.is_number()) << bound;
            EXPECT_TRUE(std::isfinite(value.get<double>())) << bound;
        }
    }
    // The first 36 bytes of the chunk are the three positions.
    for (size_t i = 0; i + 4 <= glb.bin.size() && i < 36; i += 4)
        EXPECT_TRUE(std::isfinite(LeFloat(glb.bin.data() + i))) << i;
}

// A store large enough for the geometry to be written on several threads reads back as stored.
TEST(GlbWriter, LargeStoreReadsBack) {
    // 30000 boxes have 24 vertices each, four for each face, since normals differ between faces.
    // At 24 bytes for position and normal that is 17.3 million bytes, and the indices add 4.3
    // million, so the size asked for below is reached with a margin.
    GeneratedStore store = Scene("large", 6, 30000, 40, 21);
    Bytes out;
    GlbBuildStats stats;
    ASSERT_TRUE(BuildOk(store.builder, out, stats));
    ASSERT_GT(out.size(), size_t{16} << 20);
    CompareWithStore(store, out);
    Bytes released;
    std::string error;
    // Comes last because it empties the store, which CompareWithStore still needs.
    ASSERT_TRUE(store.builder.BuildAndRelease("test", released, stats, error)) << error;
    EXPECT_TRUE(released == out);
}

// Building while giving the store back writes the same bytes and leaves the store empty.
TEST(GlbWriter, BuildAndReleaseWritesTheSameFile) {
    for (GeneratedStore& store : GeneratedStores()) {
        Bytes expected, out = {9};
        GlbBuildStats stats, releasedStats;
        // The plain build has to run first, as it leaves the store as it is.
        ASSERT_TRUE(BuildOk(store.builder, expected, stats)) << store.name;
        std::string error = "old";
        ASSERT_TRUE(store.builder.BuildAndRelease("test", out, releasedStats, error)) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(out, expected) << store.name;
        EXPECT_EQ(releasedStats.vertices, stats.vertices);
        EXPECT_EQ(releasedStats.textureBytes, stats.textureBytes);
        for (const GlbBuilder::Primitive& primitive : store.builder.Primitives()) {
            // Capacity, not size: a cleared vector would be empty too but would keep its memory.
            EXPECT_EQ(primitive.vertices.capacity(), 0u) << store.name;
            EXPECT_EQ(primitive.indices.capacity(), 0u) << store.name;
            EXPECT_TRUE(primitive.map.empty()) << store.name;
        }
        // The counters survive the release, so the numbers can still be reported afterwards.
        EXPECT_EQ(store.builder.TriangleCount(), stats.triangles);
    }
}

// Keeps what Build hands on; from stretch `failAt` on (counted from 0) it refuses, or throws.
struct RecordingSink final : Vantagefield::GlbSink {
    // -1 is no stretch number, so by default nothing fails.
    int failAt = -1;
    bool raise = false;
    uint64_t expected = 0;
    size_t stretches = 0;
    Bytes bytes;

    // Receives the size of the whole file, which the test compares with the finished one.
    void Expect(uint64_t size) override { expected = size; }
    bool Take(const uint8_t* data, size_t size) override {
        // Counted before the comparison, so the failing call is included: with failAt = 1 the
        // count stops at 2 if nothing more is handed on. The failing stretch itself is not kept.
        if (static_cast<int>(stretches++) == failAt) {
            if (raise) throw std::runtime_error("the disk is gone");
            return false;
        }
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
};

// A sink takes the very bytes of the file, in stretches while it is built, for stores small and
// large (written in several waves, cut inside primitives); one that fails mid-way is given nothing
// more, and the file in memory is whole all the same.
TEST(GlbWriter, ASinkTakesTheFileAsBuilt) {
    std::vector<GeneratedStore> stores = GeneratedStores();
    stores.push_back(Scene("large", 6, 30000, 40, 21));
    // Both failures strike at the second stretch, when the sink has already taken part of the
    // file. Returning false and throwing must have the same effect.
    const struct {
        const char* what;
        int failAt;
        bool raise;
    } sinks[] = {{"taking all", -1, false}, {"refusing", 1, false}, {"throwing", 1, true}};
    for (GeneratedStore& store : stores) {
        SCOPED_TRACE(store.name);
        Bytes expected;
        GlbBuildStats stats;
        ASSERT_TRUE(BuildOk(store.builder, expected, stats));
        for (const auto& kind : sinks) {
            SCOPED_TRACE(kind.what);
            RecordingSink sink;
            sink.failAt = kind.failAt;
            sink.raise = kind.raise;
            Bytes out;
            std::string error;
            // The build succeeds even with a failing sink: its trouble is not an error of the
            // build, and the exception does not get out.
            ASSERT_TRUE(store.builder.Build("test", out, stats, error, sink)) << error;
            EXPECT_TRUE(out == expected);
            EXPECT_EQ(sink.expected, expected.size());
            if (kind.failAt < 0) {
                EXPECT_TRUE(sink.bytes == expected);
                // The header and JSON first, then the geometry (in waves of a few MiB), then what
                // follows it when there is any.
                EXPECT_GE(sink.stretches, store.name == "large" ? 4u : 2u);
            } else {
                // The stretch that failed is the last one handed over.
                EXPECT_EQ(sink.stretches, static_cast<size_t>(kind.failAt) + 1);
            }
        }
        // The releasing variant comes after the three sinks, since the store is empty from then
        // on.
        RecordingSink sink;
        Bytes released;
        std::string error;
        ASSERT_TRUE(store.builder.BuildAndRelease("test", released, stats, error, sink)) << error;
        EXPECT_TRUE(released == expected);
        EXPECT_TRUE(sink.bytes == expected);
    }
    // A build that fails hands nothing on.
    GlbBuilder empty;
    RecordingSink sink;
    Bytes out;
    GlbBuildStats stats;
    std::string error;
    // The store has no triangles, so the build ends before the size is announced: Expect is not
    // called with anything but 0, and Take not at all.
    EXPECT_FALSE(empty.Build("test", out, stats, error, sink));
    EXPECT_EQ(sink.stretches, 0u);
    EXPECT_EQ(sink.expected, 0u);
}

TEST(GlbWriter, ValidatorRejectsABrokenFile) {
    const GlbBuilder builder = OneTriangle();
    Bytes out;
    GlbBuildStats stats;
    ASSERT_TRUE(BuildOk(builder, out, stats));
    Glb glb;
    ASSERT_TRUE(ParseGlb(out, glb));
    // The last index is the last 4 bytes of the file: point it past the three vertices.
    Bytes broken = out;
    // Without a texture the indices are the last data, and 84 bytes need no padding, so these four
    // bytes are the third index. Its lowest byte comes first, which turns 2 into 7 with three
    // vertices present.
    broken[broken.size() - 4] = 7;
    // Six bytes fewer than the header and the BIN chunk announce.
    Bytes truncated(out.begin(), out.end() - 6);
    const std::string dir = TempDir();
    WriteFile(dir + "/broken-index.glb", broken);
    WriteFile(dir + "/truncated.glb", truncated);
    std::string output;
    // Exactly 1 is the validator's own verdict, which a node that failed to start or a script that
    // was not found should not be mistaken for; the error code looked for below confirms it.
    EXPECT_EQ(RunValidator({dir + "/broken-index.glb"}, output), 1) << output;
    EXPECT_NE(output.find("ACCESSOR_INDEX_OOB"), std::string::npos) << output;
    // RunValidator appends, so the first report has to go.
    output.clear();
    EXPECT_NE(RunValidator({dir + "/truncated.glb"}, output), 0) << output;
}

}  // namespace

namespace {

// The texts of the `index`-th "min" (or "max") list of the document: the positions' bounds, one
// list per primitive in primitive order.
std::vector<std::string> BoundTexts(const std::string& document, const std::string& bound,
                                    size_t index) {
    // The bounds stay text, because parsing them would make it harder to see how a zero was
    // written, as 0 or as -0.
    const std::string key = "\"" + bound + "\":[";
    size_t at = 0;
    // Goes from one list to the next; the document must hold more than index of them, as find is
    // not checked. In these files only position accessors have bounds.
    for (size_t i = 0; i <= index; ++i) at = document.find(key, at) + key.size();
    const std::string list = document.substr(at, document.find(']', at) - at);
    std::vector<std::string> texts;
    // The <= lets the last entry through, which has no comma after it. For -1,0,-2 the entries
    // start at 0, 3 and 5; then from becomes 8, past the length of 7, and the loop ends.
    for (size_t from = 0; from <= list.size();) {
        const size_t comma = std::min(list.find(',', from), list.size());
        texts.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return texts;
}

// The bounds a reader derives from the written positions: the least and greatest value on each
// axis and, for a zero bound, the sign of the first zero of that axis in vertex order.
void ExpectBoundsOfPositions(const Bytes& file, const std::string& name) {
    Glb glb;
    ASSERT_TRUE(ParseGlb(file, glb)) << name;
    size_t index = 0;
    for (const json& primitive : glb.doc["meshes"][0]["primitives"]) {
        const json& accessor =
            glb.doc["accessors"][primitive["attributes"]["POSITION"].get<size_t>()];
        const json& view = glb.doc["bufferViews"][accessor["bufferView"].get<size_t>()];
        const size_t count = accessor["count"], at = view["byteOffset"];
        const std::vector<std::string> lows = BoundTexts(glb.jsonChunk, "min", index);
        // The increment stands in the second call so that min and max are read for the same
        // primitive.
        const std::vector<std::string> highs = BoundTexts(glb.jsonChunk, "max", index++);
        ASSERT_EQ(lows.size(), 3u);
        ASSERT_EQ(highs.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            float lo = HUGE_VALF, hi = -HUGE_VALF;
            // min and max treat 0.0 and -0.0 as equal, so they cannot say which sign a zero bound
            // should have. It is therefore noted separately, at the first zero on the axis.
            bool zeroSeen = false, zeroNegative = false;
            for (size_t v = 0; v < count; ++v) {
                // 12 bytes for each vertex and 4 for each axis, read through LeFloat as the data
                // may lie at any address.
                const float value = LeFloat(glb.bin.data() + at + 12 * v + 4 * k);
                lo = std::min(lo, value);
                hi = std::max(hi, value);
                if (value == 0.0f && !zeroSeen) {
                    zeroSeen = true;
                    zeroNegative = std::signbit(value);
                }
            }
            for (const auto& [text, expected] : {std::pair{lows[k], lo}, std::pair{highs[k], hi}}) {
                // The text has to lead back to exactly the float in the buffer, so the bounds need
                // more digits than the six of the material factors.
                EXPECT_EQ(std::strtof(text.c_str(), nullptr), expected) << name << " " << k;
                if (expected == 0.0f) {
                    // The same sign is expected for a lower and an upper bound of zero, since both
                    // go by the first zero seen.
                    EXPECT_EQ(text[0] == '-', zeroNegative) << name << " " << k;
                }
            }
        }
    }
}

}  // namespace

// Accessor bounds match the written positions, also for zero bounds of either sign and for stores
// large enough to be measured in parts.
TEST(GlbWriter, PositionBoundsAreThoseOfTheWrittenPositions) {
    struct Row {
        const char* name;
        std::vector<std::array<double, 3>> corners;  // three per triangle
    };
    // Far below the smallest float, so after recentring around 0 it is written as zero and keeps
    // its sign: -1e-50 becomes -0.0.
    const double tiny = 1e-50;
    std::vector<Row> rows = {
        {"centred on corners",
         {{-1, 0, 0}, {1, 0, 0}, {0, 1, 2}, {0, -1, 0}, {1, 1, 0}, {0, 0, 1}}},
        // The second triangle puts the centre at 0, 0: the first one's X values are written as
        // zeros.
        {"negative zero first",
         {{-tiny, 0, 3}, {tiny, 1, 3}, {0, 0, 4}, {-10, -10, 3}, {10, 10, 3}, {0, 0, 5}}},
        {"positive zero first",
         {{tiny, -tiny, 3}, {-tiny, 1, 3}, {0, tiny, 4}, {-10, -10, 3}, {10, 10, 3}, {0, 0, 5}}},
        {"large", {}},
    };
    uint64_t state = 5;
    // Fills the last row, so the large one has to stay at the end of the table. Shifting by 40
    // leaves 24 bits, which makes x run from -8000 to about 8777.
    for (int t = 0; t < 100000; ++t) {
        for (int k = 0; k < 3; ++k) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double x = static_cast<double>(state >> 40) * 1e-3 - 8000.0;
            rows.back().corners.push_back({x, 0.37 * x + k, t * 1e-4 + 17.0 * k});
        }
    }
    for (const Row& row : rows) {
        GlbBuilder builder;
        builder.AddMaterial(GlbMaterial{});
        builder.AddMaterial(GlbMaterial{});
        for (size_t i = 0; i + 2 < row.corners.size(); i += 3) {
            // Triangles go to the two materials in turn, so each file has two position accessors
            // with bounds of their own but a common origin. In the rows with tiny values the first
            // triangle is alone in its primitive, and its x bounds are both zero.
            EXPECT_TRUE(AddTri(builder, static_cast<int32_t>(i / 3 % 2), row.corners[i].data(),
                               row.corners[i + 1].data(), row.corners[i + 2].data()))
                << row.name << " " << i;
        }
        Bytes out;
        GlbBuildStats stats;
        ASSERT_TRUE(BuildOk(builder, out, stats)) << row.name;
        ExpectBoundsOfPositions(out, row.name);
    }
}
