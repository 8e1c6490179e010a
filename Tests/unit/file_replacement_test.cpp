// A file replaced by one written in steps: what is appended becomes the file only on Commit, and
// every way of ending short leaves the old file and nothing beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Files/ReplaceFile.h"
#include "TestSeams.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Vantagefield::FileReplacement;

fs::path Folder(const std::string& name) {
    const char* env = std::getenv("VF_TEST_TMP");
    const fs::path dir = fs::path(env && *env ? env : fs::temp_directory_path().string()) /
                         "file_replacement_test" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Appended in pieces, with room reserved for more than arrives: the file holds exactly what was
// appended, through the link that named it, with the old file's permissions.
TEST(FileReplacement, CommitMakesTheAppendedBytesTheFile) {
    const fs::path dir = Folder("commit");
    vftest::WriteFile(dir / "real.glb", "old");
    fs::permissions(dir / "real.glb", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("real.glb", dir / "copy.glb");
    {
        FileReplacement file((dir / "copy.glb").string());
        file.Reserve(1 << 20);
        EXPECT_TRUE(file.Append("new ", 4));
        EXPECT_TRUE(file.Append("bytes", 5));
        EXPECT_EQ(vftest::ReadFile(dir / "real.glb"), "old");
        EXPECT_TRUE(file.Commit());
    }
    EXPECT_EQ(vftest::ReadFile(dir / "real.glb"), "new bytes");
    EXPECT_TRUE(fs::is_symlink(dir / "copy.glb"));
    EXPECT_EQ(fs::status(dir / "real.glb").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"copy.glb", "real.glb"}));
}

TEST(FileReplacement, EndingShortKeepsTheOldFile) {
    enum class End { Destroyed, Aborted, FullDisk, HookThrows, NoFolder };
    const struct {
        const char* what;
        End end;
    } rows[] = {{"ended without a commit", End::Destroyed},
                {"aborted", End::Aborted},
                {"the disk fills up", End::FullDisk},
                {"the last step before the rename throws", End::HookThrows},
                {"its folder is gone", End::NoFolder}};
    const std::string old(10'000, 'o');
    const std::string chunk(64 * 1024, 'n');
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path dir = Folder("short");
        vftest::WriteFile(dir / "copy.glb", old);
        vftest::TestSeams seams;
        seams.Set([&](Vantagefield::Seams& s) {
            s.replacingFile = [&](const std::string&) {
                if (r.end == End::HookThrows) throw std::bad_alloc();
            };
        });
        const fs::path path = r.end == End::NoFolder ? dir / "gone" / "copy.glb" : dir / "copy.glb";
        {
            FileReplacement file(path.string());
            file.Reserve(4 * chunk.size());
            std::optional<vftest::ScopedFileSizeLimit> fullDisk;
            if (r.end == End::FullDisk) fullDisk.emplace(chunk.size() + chunk.size() / 2);
            const bool first = file.Append(chunk.data(), chunk.size());
            const bool second = file.Append(chunk.data(), chunk.size());
            fullDisk.reset();
            EXPECT_EQ(first, r.end != End::NoFolder);
            EXPECT_EQ(second, r.end != End::NoFolder && r.end != End::FullDisk);
            if (r.end == End::Aborted) file.Abort();
            if (r.end != End::Destroyed) {
                EXPECT_FALSE(file.Commit());
            }
        }
        EXPECT_EQ(vftest::ReadFile(dir / "copy.glb"), old);
        EXPECT_EQ(Names(dir), std::vector<std::string>{"copy.glb"});
    }
}

}  // namespace
