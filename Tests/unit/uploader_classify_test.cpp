// Outcome classes of an answer, and the pacing of the model upload's progress events.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Export/ModelSendProgress.h"
#include "Uploader/Uploader.h"

namespace Vantagefield {
namespace {

// Each row pins one edge of the classification. The 2xx range is held by 199 and 300 on the
// outside, 200 and 299 on the inside. The body decides something for status 400 alone: "aspect"
// turns 400 into AspectRatio, while 401 and 404 with the same body stay Auth and Other. The match
// is a case-sensitive substring, so "Aspect ratio" and "ASPECT" fall through to Other.
TEST(UploaderClassify, Boundaries) {
    struct Row {
        std::int64_t status;
        std::string body;
        bool transportOk;
        UploadOutcome outcome;
    };
    const Row rows[] = {
        {0, "", false, UploadOutcome::Network},
        {200, "", false, UploadOutcome::Network},  // the transport test comes first
        {401, "", false, UploadOutcome::Network},
        {0, "", true, UploadOutcome::Other},
        {100, "", true, UploadOutcome::Other},
        {199, "", true, UploadOutcome::Other},
        {200, "", true, UploadOutcome::Ok},
        {204, "", true, UploadOutcome::Ok},
        {299, "", true, UploadOutcome::Ok},
        {300, "", true, UploadOutcome::Other},
        {302, "", true, UploadOutcome::Other},
        {400, R"({"message":"viewport aspect ratio 5:1 is outside the supported range"})", true,
         UploadOutcome::AspectRatio},
        {400, "aspect", true, UploadOutcome::AspectRatio},
        {400, "Aspect ratio", true, UploadOutcome::Other},
        {400, "ASPECT", true, UploadOutcome::Other},
        {400, "aspec", true, UploadOutcome::Other},
        {400, "", true, UploadOutcome::Other},
        {401, "aspect", true, UploadOutcome::Auth},
        {401, "", true, UploadOutcome::Auth},
        {403, "", true, UploadOutcome::Forbidden},
        {404, "aspect", true, UploadOutcome::Other},
        {413, "", true, UploadOutcome::Other},
        {500, "aspect", true, UploadOutcome::Other},
        {503, "", true, UploadOutcome::Other},
    };
    for (const Row& r : rows) {
        // The status, body and transport flag are streamed into the message because the rows carry
        // no name to tell a failing one by.
        EXPECT_EQ(Uploader::Classify(r.status, r.body, r.transportOk), r.outcome)
            << r.status << " '" << r.body << "' " << r.transportOk;
    }
}

// Pins the integer behind each enumerator, so inserting or reordering one fails here rather than
// silently changing a number that is stored or passed on.
TEST(UploaderClassify, NumbersAndNames) {
    EXPECT_EQ(static_cast<int>(UploadOutcome::Ok), 0);
    EXPECT_EQ(static_cast<int>(UploadOutcome::Auth), 1);
    EXPECT_EQ(static_cast<int>(UploadOutcome::Forbidden), 2);
    EXPECT_EQ(static_cast<int>(UploadOutcome::AspectRatio), 3);
    EXPECT_EQ(static_cast<int>(UploadOutcome::Network), 4);
    EXPECT_EQ(static_cast<int>(UploadOutcome::Other), 5);
    EXPECT_STREQ(UploadOutcomeName(UploadOutcome::AspectRatio), "AspectRatio");
    EXPECT_STREQ(UploadOutcomeName(UploadOutcome::Network), "Network");
}

TEST(ModelSendProgress, PercentTable) {
    struct Row {
        std::uint64_t sent;
        std::uint64_t total;
        std::uint32_t percent;
    };
    // The percentages run from 30 to 90 and are rounded down: 1 of 3 gives 30 + 20 = 50, and one
    // byte short of 209715200 gives 89, so 90 means all bytes are sent. A zero total gives 30
    // instead of dividing by zero, and 150 of 100 is held at 90. In the last row a plain 64-bit
    // sent * 60 would wrap and divide to 0, giving 30.
    const Row rows[] = {
        {0, 0, 30},
        {5, 0, 30},
        {0, 100, 30},
        {50, 100, 60},
        {100, 100, 90},
        {150, 100, 90},
        {1, 3, 50},
        {2, 3, 70},
        {1, 209715200, 30},
        {209715199, 209715200, 89},
        {209715200, 209715200, 90},
        {UINT64_MAX, UINT64_MAX, 90},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ModelUploadPercent(r.sent, r.total), r.percent) << r.sent << "/" << r.total;
    }
}

TEST(ModelSendProgress, ThrottleSequence) {
    using namespace std::chrono;
    // Times are passed in, so the test needs no sleeping and the exact 250 ms boundary can be hit.
    const steady_clock::time_point t{seconds(1000)};
    UploadProgressThrottle throttle(30, t, milliseconds(250));
    struct Step {
        std::int32_t percent;
        milliseconds at;
        bool sent;
    };
    // All steps share one throttle, and their times jump back on purpose: a refused call must not
    // move the reference time. Had the refusal at 6000 ms moved it, 40 at 550 ms would be refused
    // too. The 90 at 560 ms shows that the top percentage gets no exemption from the interval.
    const Step steps[] = {
        {30, milliseconds(1000), false},  // not above the last percent
        {31, milliseconds(100), false},   // too soon
        {31, milliseconds(249), false},  {31, milliseconds(300), true},
        {31, milliseconds(5000), false},  // never the same percent twice
        {30, milliseconds(6000), false},  // never backwards
        {40, milliseconds(500), false},   // 200 ms after the last one let through
        {40, milliseconds(550), true},    // exactly the interval
        {90, milliseconds(560), false},  {90, milliseconds(900), true},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(throttle.ShouldSend(s.percent, t + s.at), s.sent)
            << s.percent << " at +" << s.at.count() << " ms";
    }
}

}  // namespace
}  // namespace Vantagefield
