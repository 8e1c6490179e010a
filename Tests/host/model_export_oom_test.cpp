// Running out of memory while the model is read ends the export with its error: it is no fault of
// one polygon, and a file missing what could not be held must not be reported as a success.
#include <atomic>
#include <cstdlib>
#include <new>

#include "ModelExportFixture.h"

// clang's sanitizer runtimes bring their own allocation functions, which cannot be replaced.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VF_RUNTIME_OWNS_NEW 1
#endif
#endif

#ifndef VF_RUNTIME_OWNS_NEW
namespace {

// While not 0, allocations of exactly this many bytes are refused.
std::atomic<size_t> gRefusedSize{0};
std::atomic<int> gRefusals{0};

void* Allocate(size_t n) {
    if (n != 0 && n == gRefusedSize.load(std::memory_order_relaxed)) {
        gRefusals.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return std::malloc(n != 0 ? n : 1);
}
void* AllocateOrThrow(size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every non-aligned form is replaced, so that memory from one form is never given back through
// another (the sanitizers check that).
void* operator new(size_t n) {
    return AllocateOrThrow(n);
}
void* operator new[](size_t n) {
    return AllocateOrThrow(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#endif

namespace mxtest {
namespace {

class ModelExportOutOfMemory : public ExportTest {};

TEST_F(ModelExportOutOfMemory, GrowingTheTriangleArrayEndsTheExport) {
#ifdef VF_RUNTIME_OWNS_NEW
    GTEST_SKIP() << "the sanitizer runtime owns operator new";
#else
    Scene s;
    BodyBuilder& wall = s.Body(API_WallID, 1);
    for (int i = 0; i < 2100; ++i) AddPlate(wall, i, 0, i + 0.5, 1, 0, s.grey);  // 4200 triangles
    Open(s.Build());
    MarkLog();
    // The walk's triangle array holds 4096 records; the 4097th needs twice that.
    gRefusals = 0;
    gRefusedSize = 8192 * sizeof(Vantagefield::TriRec);
    const ModelExportResult r = Export();
    gRefusedSize = 0;
    ASSERT_GT(gRefusals.load(), 0) << "the array's growth was refused";
    EXPECT_EQ(r.err, APIERR_GENERAL);
    EXPECT_EQ(r.message, "an unexpected error occurred while reading the 3D model");
    EXPECT_TRUE(r.glb.empty());
    EXPECT_EQ(r.polygonExceptions, 0u);
    EXPECT_EQ(r.bodyExceptions, 0);
    EXPECT_TRUE(Logged("ModelExport: exception during export"));
    EXPECT_TRUE(LogStartingWith("ModelExport: walked").empty());
#endif
}

}  // namespace
}  // namespace mxtest
