// A file replaced by one written in steps: what is appended becomes the file only on Commit, and
// every way of ending short leaves the old file and nothing beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return vftest::MakeTempDir("file_replacement_test-" + name);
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

// What a killed writer leaves goes; what a running process is writing, and every other name, stays.
TEST(FileReplacement, StaleReplacementsOfEndedProcessesAreRemoved) {
    const fs::path dir = Folder("stale");
    vftest::WriteFile(dir / "settings.cfg", "includeMask=false\n");
    int dead = 0;
    const auto left =
        vftest::KillWriterMidReplacement({dir / "settings.cfg", dir / "last_model.glb"}, &dead);
    ASSERT_EQ(left.size(), 2u);
    const std::string d = std::to_string(dead);
    // Beside them: this process's own replacement in progress, one of another process that
    // runs, and names that are not the replacements' own.
    FileReplacement mine((dir / "last_extract.jpg").string());
    ASSERT_TRUE(mine.Append("x", 1));
    const std::vector<std::string> kept = {
        ".a.tmp." + d,                     // no serial
        ".tmp." + d + ".3",                // no file name
        "settings.cfg.tmp." + d + ".3",    // no leading dot
        ".settings.cfg.tmp." + d + ".x",   // not a number
        ".settings.cfg.temp." + d + ".3",  // another mark
        ".settings.cfg.tmp.1.3",           // process 1 runs
        ".settings.cfg.tmp.0.3",           // no process
    };
    for (const auto& name : kept) vftest::WriteFile(dir / name, "x");
    fs::create_directory(dir / (".dir.tmp." + d + ".5"));
    fs::create_symlink("settings.cfg", dir / (".link.tmp." + d + ".6"));

    EXPECT_EQ(Vantagefield::RemoveStaleReplacements(dir.string()), 2u);
    std::vector<std::string> expected = kept;
    expected.push_back(".dir.tmp." + d + ".5");
    expected.push_back(".link.tmp." + d + ".6");
    expected.push_back(".last_extract.jpg.tmp." + std::to_string(::getpid()));  // mine, see below
    expected.push_back("settings.cfg");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> now = Names(dir);
    for (auto& name : now) {  // mine ends in a serial number that this test does not know
        if (name.rfind(".last_extract.jpg.tmp.", 0) == 0) name.resize(name.rfind('.'));
    }
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, expected);
    EXPECT_EQ(vftest::ReadFile(dir / "settings.cfg"), "includeMask=false\n");
    mine.Abort();
    EXPECT_EQ(Vantagefield::RemoveStaleReplacements((dir / "missing").string()), 0u);
}

TEST(FileReplacement, NamesCarryTheWritersProcess) {
    EXPECT_EQ(Vantagefield::ReplacementFileName("settings.cfg", 123, 4), ".settings.cfg.tmp.123.4");
    EXPECT_EQ(Vantagefield::ReplacementFileProcess(".settings.cfg.tmp.123.4"), 123);
    EXPECT_EQ(Vantagefield::ReplacementFileProcess(".a.b.tmp.7.0"), 7);
    for (const char* other : {"", ".", "..", ".tmp.1.2", "a.tmp.1.2", ".a.tmp.1", ".a.tmp.1.",
                              ".a.tmp..2", ".a.tmp.-1.2", ".a.tmp.1.2.3x"})
        EXPECT_EQ(Vantagefield::ReplacementFileProcess(other), 0) << other;
}

}  // namespace
