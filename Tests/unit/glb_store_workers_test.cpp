// The store's workers leave the store exactly as the caller's own thread would: the same verdicts,
// counters, primitives and file, on a model with many materials registered while triangles flow.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "Export/GlbStoreWorkers.h"
#include "Export/GlbWriter.h"

using Vantagefield::GlbBuilder;
using Vantagefield::GlbBuildStats;
using Vantagefield::GlbMaterial;
using Vantagefield::GlbStoreWorkers;
using Vantagefield::GlbTriangle;

// The sanitizers' runtimes reserve more address space than any limit this test could set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VF_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VF_SANITIZED 1
#endif
#endif

namespace {

constexpr int kMaterials = 37;

// Triangles on a coarse grid, so corners are shared often; a few materials carry most of them,
// and some are refused: unknown materials, non-finite and far-out corners, degenerate ones.
std::vector<GlbTriangle> Triangles(size_t count) {
    std::vector<GlbTriangle> triangles(count);
    uint64_t state = 11;
    const auto next = [&state](int range) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state >> 33) % static_cast<uint64_t>(range));
    };
    for (GlbTriangle& t : triangles) {
        const int pick = next(100);
        t.material = pick < 40 ? 0 : pick < 70 ? 1 : pick < 98 ? next(kMaterials) : kMaterials + 3;
        for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < 3; ++a) {
                t.pos[k][a] = next(60) * 0.5;
                t.nrm[k][a] = next(3) - 1;
            }
            t.uv[k][0] = next(4) * 0.25;
            t.uv[k][1] = next(2);
        }
        const int odd = next(200);
        if (odd == 0) t.pos[0][1] = std::numeric_limits<double>::quiet_NaN();
        if (odd == 1) t.pos[1][2] = 2e38;
        if (odd == 2) std::memcpy(t.pos[1], t.pos[0], sizeof t.pos[0]);
    }
    return triangles;
}

// The triangles in calls of uneven sizes; a third of the materials are registered only midway.
void Feed(const std::vector<GlbTriangle>& triangles, GlbBuilder& builder, GlbStoreWorkers* workers,
          std::vector<uint8_t>& accepted) {
    accepted.assign(triangles.size(), 9);
    for (int m = 0; m < 2 * kMaterials / 3; ++m) builder.AddMaterial(GlbMaterial{});
    size_t at = 0;
    for (size_t call = 0; at < triangles.size(); ++call) {
        if (at > triangles.size() / 2 && builder.Primitives().size() < kMaterials) {
            GlbMaterial late;
            late.name = "late " + std::to_string(builder.Primitives().size());
            builder.AddMaterial(late);
        }
        const size_t n = std::min(triangles.size() - at, call % 7 == 0 ? 5000 : call % 3 + 1);
        if (workers)
            workers->AddTriangles(triangles.data() + at, n, accepted.data() + at);
        else
            builder.AddTriangles(triangles.data() + at, n, accepted.data() + at);
        at += n;
    }
    if (workers) workers->Finish();
}

TEST(GlbStoreWorkers, StoreAsTheCallersThreadWould) {
    const std::vector<GlbTriangle> triangles = Triangles(120000);
    GlbBuilder serial;
    std::vector<uint8_t> serialAccepted;
    Feed(triangles, serial, nullptr, serialAccepted);
    std::vector<uint8_t> serialGlb;
    GlbBuildStats serialStats;
    std::string error;
    ASSERT_TRUE(serial.Build("test", serialGlb, serialStats, error)) << error;
    ASSERT_GT(serial.CallCount() - serial.TriangleCount(), 1000u);

    struct Row {
        int32_t threads;
        size_t workers;
    };
    const Row rows[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {99, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.threads);
        GlbBuilder builder;
        std::vector<uint8_t> accepted;
        GlbStoreWorkers workers(builder, row.threads);
        EXPECT_EQ(workers.Workers(), row.workers);
        Feed(triangles, builder, &workers, accepted);
        EXPECT_EQ(accepted, serialAccepted);
        EXPECT_EQ(builder.CallCount(), serial.CallCount());
        EXPECT_EQ(builder.TriangleCount(), serial.TriangleCount());
        EXPECT_EQ(builder.DegenerateCount(), serial.DegenerateCount());
        EXPECT_EQ(builder.NonFiniteCount(), serial.NonFiniteCount());
        ASSERT_EQ(builder.Primitives().size(), serial.Primitives().size());
        for (size_t m = 0; m < serial.Primitives().size(); ++m) {
            EXPECT_EQ(builder.Primitives()[m].indices, serial.Primitives()[m].indices) << m;
            EXPECT_EQ(builder.Primitives()[m].map.size(), serial.Primitives()[m].map.size()) << m;
        }
        std::vector<uint8_t> glb;
        GlbBuildStats stats;
        ASSERT_TRUE(builder.BuildAndRelease("test", glb, stats, error)) << error;
        EXPECT_TRUE(glb == serialGlb);
        EXPECT_EQ(stats.vertices, serialStats.vertices);
    }
}

// Workers stopped before Finish drop what they hold and leave no thread behind.
TEST(GlbStoreWorkers, StoppedEarlyLeavesNothingRunning) {
    const std::vector<GlbTriangle> triangles = Triangles(70000);
    GlbBuilder builder;
    for (int m = 0; m < kMaterials; ++m) builder.AddMaterial(GlbMaterial{});
    {
        GlbStoreWorkers workers(builder, 3);
        workers.AddTriangles(triangles.data(), triangles.size(), nullptr);
    }
    for (const GlbBuilder::Primitive& primitive : builder.Primitives())
        EXPECT_TRUE(primitive.indices.empty());
    EXPECT_EQ(builder.CallCount(), triangles.size());
}

#ifndef VF_SANITIZED
// Bytes of address space the process holds now.
size_t AddressSpace() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}
#endif

// A worker that runs out of memory: its failure is thrown on the caller's thread, and nothing
// waits for it forever.
TEST(GlbStoreWorkers, AWorkersFailureReachesTheCaller) {
#ifdef VF_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime reserves the address space";
#else
    GlbBuilder builder;
    builder.AddMaterial(GlbMaterial{});
    std::vector<GlbTriangle> batch(4096);
    GlbStoreWorkers workers(builder, 2);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    const size_t now = AddressSpace();
    ASSERT_GT(now, 0u);
    rlimit low = old;
    low.rlim_cur = now + (size_t{96} << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &low), 0);
    // Every corner new: about 590 MiB of vertices if nothing failed.
    bool threw = false;
    double x = 0;
    try {
        for (int round = 0; round < 1000; ++round) {
            for (GlbTriangle& t : batch) {
                t.material = 0;
                for (int k = 0; k < 3; ++k) {
                    t.pos[k][0] = x += 1;
                    t.pos[k][1] = k == 1 ? 1 : 0;
                    t.pos[k][2] = k == 2 ? 1 : 0;
                }
            }
            workers.AddTriangles(batch.data(), batch.size(), nullptr);
        }
        workers.Finish();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    EXPECT_TRUE(threw);
#endif
}

}  // namespace
