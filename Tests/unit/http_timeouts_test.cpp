// The transport's time-outs and its notion of a loopback host.
#include <gtest/gtest.h>

#include "MacHttp/MacHttp.h"
#include "TestSeams.h"

namespace Vantagefield {
namespace {

// The resource time is 120 s plus one second for each 65536 bytes, capped at 1800 s: 10485760 /
// 65536 = 160, so 280 s. 110100480 bytes give 1680 + 120, which meets the cap exactly, and
// UINT64_MAX shows that the largest length stays at it. The request time is 60 s throughout.
TEST(HttpTimeouts, ResourceTimeGrowsWithTheBodyUpToTheCap) {
    struct Row {
        std::uint64_t bytes;
        double resource;
    };
    const Row rows[] = {
        {0, 120.0},          {65536, 121.0},       {32768, 120.5},
        {10485760, 280.0},   {104857600, 1720.0},  {110100480, 1800.0},  // exactly at the cap
        {209715200, 1800.0}, {UINT64_MAX, 1800.0},
    };
    for (const Row& r : rows) {
        const MacHttpTimeouts t = MacHttpTimeoutsFor(r.bytes);
        EXPECT_DOUBLE_EQ(t.requestSeconds, 60.0) << r.bytes;
        EXPECT_DOUBLE_EQ(t.resourceSeconds, r.resource) << r.bytes;
    }
}

// The override changes what MacHttpEffectiveTimeouts returns and not MacHttpTimeoutsFor, and Reset
// brings the computed 280 s back.
TEST(HttpTimeouts, TestOverrideLeavesTheFormulaAlone) {
    vftest::TestSeams seams;
    EXPECT_DOUBLE_EQ(MacHttpEffectiveTimeouts(10485760).resourceSeconds, 280.0);
    seams.Set([&](Vantagefield::Seams& s) { s.httpTimeouts = MacHttpTimeouts{1.0, 5.0}; });
    EXPECT_DOUBLE_EQ(MacHttpEffectiveTimeouts(10485760).requestSeconds, 1.0);
    EXPECT_DOUBLE_EQ(MacHttpEffectiveTimeouts(10485760).resourceSeconds, 5.0);
    EXPECT_DOUBLE_EQ(MacHttpTimeoutsFor(10485760).resourceSeconds, 280.0);
    seams.Reset();
    EXPECT_DOUBLE_EQ(MacHttpEffectiveTimeouts(10485760).resourceSeconds, 280.0);
}

TEST(HttpTimeouts, LoopbackHosts) {
    struct Row {
        const char* host;
        bool loopback;
    };
    const Row rows[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"127.1.2.3", true},
        {"[::1]", true},
        {"::1", true},
        {"[0:0:0:0:0:0:0:1]", true},
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        {"0.0.0.0", false},
        {"[::]", false},
        {"[::ffff:127.0.0.1]", false},
        {"localhost.", false},
        {"api.localhost", false},
        {"localhost.example.com", false},
        {"127.0.0.1.example.com", false},
        {"", false},
        {"example.com", false},
    };
    for (const Row& r : rows) EXPECT_EQ(MacHttpIsLoopbackHost(r.host), r.loopback) << r.host;
}

}  // namespace
}  // namespace Vantagefield
