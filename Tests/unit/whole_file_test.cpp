// The one whole-file reader: every caller gets the same answer for a missing, empty, folder or
// ordinary file, and the writer's bytes read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/WholeFile.h"
#include "TestSupport.h"

namespace {

using Vantagefield::ReadWholeFile;
using Vantagefield::WriteWholeFile;

// A failed read must leave the vector empty, not merely return false. An empty file gives the same
// answer as a missing one, so callers can't tell them apart by the result.
TEST(WholeFile, ReadsOnlyAFileWithBytes) {
    const std::filesystem::path dir = vftest::MakeTempDir("wholefile");
    // The unnamed stream closes at the end of the statement, so the file exists, and in the next
    // line has its bytes on disk, before it is read.
    std::ofstream(dir / "empty");
    std::ofstream(dir / "three", std::ios::binary) << "abc";
    std::filesystem::create_directory(dir / "folder");
    const struct Row {
        const char* name;
        bool read;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {.name = "missing", .read = false, .bytes = {}},
        {.name = "empty", .read = false, .bytes = {}},
        {.name = "folder", .read = false, .bytes = {}},
        {.name = "three", .read = true, .bytes = {'a', 'b', 'c'}},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> bytes = {1, 2};  // left over from an earlier read
        EXPECT_EQ(ReadWholeFile(GS::UniString((dir / r.name).string()), bytes), r.read) << r.name;
        EXPECT_EQ(bytes, r.bytes) << r.name;
    }
    std::filesystem::remove_all(dir);
}

TEST(WholeFile, WritesWhatReadsBack) {
    const std::filesystem::path dir = vftest::MakeTempDir("wholefile");
    const GS::UniString path((dir / "out.bin").string());
    // Zero, 255, line feed and carriage return are the bytes that text mode or C-string handling
    // would alter or cut.
    const std::vector<uint8_t> bytes = {0, 255, 10, 13};
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    std::vector<uint8_t> back;
    ASSERT_TRUE(ReadWholeFile(path, back));
    EXPECT_EQ(back, bytes);
    // The writer does not create parent folders; it reports failure.
    EXPECT_FALSE(WriteWholeFile(GS::UniString((dir / "no" / "such" / "x").string()), bytes));
    std::filesystem::remove_all(dir);
}

}  // namespace
