// vfservice's command line: a real help, clear errors for every bad argument, and the store
// folder it makes for itself, announced at start and removed at exit unless asked to keep it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

#ifdef VF_VFSERVICE_PATH

TEST(ServiceOptions, HelpAndBadArguments) {
    const struct Row {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> says;
    } rows[] = {
        {{"--help"},
         0,
         {"usage: vfservice --token TOKEN", "--store DIR", "--keep-store", "removed at exit",
          "--port N", "(default: 4)"}},
        {{"-h"}, 0, {"usage: vfservice --token TOKEN"}},
        {{"--token", "t", "--port"}, 2, {"vfservice: --port needs a value (N)"}},
        {{"--token", "t", "--bogus"},
         2,
         {"vfservice: unknown option --bogus (see vfservice --help)"}},
        {{"--bogus", "x", "--token", "t"}, 2, {"vfservice: unknown option --bogus"}},
        {{"--token", "t", "--port", "70000"}, 2, {"vfservice: bad value for --port: '70000'"}},
        {{"--token", "t", "--port=8x"}, 2, {"vfservice: bad value for --port: '8x'"}},
        {{"--token", "t", "--keep-store=1"}, 2, {"vfservice: --keep-store takes no value"}},
        {{"--port", "0"}, 2, {"vfservice: --token is required"}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> argv = {VF_VFSERVICE_PATH};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const vftest::ProcResult p = vftest::RunProgram(argv, "", std::chrono::seconds(20));
        SCOPED_TRACE(r.args.front() + " ...: " + p.out);
        EXPECT_EQ(p.exitCode, r.exitCode);
        for (const std::string& text : r.says)
            EXPECT_NE(p.out.find(text), std::string::npos) << text;
        EXPECT_EQ(p.out.find("missing value"), std::string::npos);
    }
}

TEST(ServiceOptions, ItsOwnStoreFolderIsAnnouncedAndRemovedUnlessKept) {
    const fs::path tmp = vftest::MakeTempDir("vfservice-tmp");
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "removed");
        vftest::ChildProcess service;
        {
            const vftest::ScopedEnv tmpdir("TMPDIR", tmp.string());
            std::vector<std::string> argv = {VF_VFSERVICE_PATH, "--token", "t", "--port", "0"};
            if (keep) argv.push_back("--keep-store");
            ASSERT_TRUE(service.Start(argv, "vfservice listening on 127.0.0.1:"));
        }
        const std::string out = service.output();
        const std::string tag = "vfservice store: ";
        const size_t at = out.find(tag);
        ASSERT_NE(at, std::string::npos) << out;
        std::string line = out.substr(at + tag.size(), out.find('\n', at) - at - tag.size());
        const fs::path store = line.substr(0, line.find(" ("));
        EXPECT_EQ(store.parent_path(), tmp);
        EXPECT_TRUE(fs::is_directory(store / "models"));
        EXPECT_EQ(line.ends_with(" (removed at exit)"), !keep) << line;

        service.Stop();  // SIGTERM, as a user's Ctrl-C or a test's end
        EXPECT_EQ(fs::exists(store), keep);
    }
    fs::remove_all(tmp);
}

// The run's key: printed at start, a new one each run, and written for its owner only to the file
// --key-file names (replacing what an earlier run left there).
TEST(ServiceOptions, TheRunsKeyIsPrintedAndWrittenForItsOwnerOnly) {
    const fs::path tmp = vftest::MakeTempDir("vfservice-key");
    const fs::path file = tmp / "key";
    vftest::WriteFile(file, "stale\n");
    std::string first;
    for (int run = 0; run < 2; ++run) {
        vftest::ChildProcess service;
        ASSERT_TRUE(service.Start(
            {VF_VFSERVICE_PATH, "--token", "t", "--port", "0", "--key-file", file.string()},
            "vfservice listening on 127.0.0.1:"));
        const std::string out = service.output(), tag = "vfservice key: ";
        const size_t at = out.find(tag);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string key = out.substr(at + tag.size(), out.find('\n', at) - at - tag.size());
        EXPECT_EQ(key.size(), 32u) << key;
        EXPECT_EQ(vftest::ReadFile(file), key + "\n");
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        if (run == 0)
            first = key;
        else
            EXPECT_NE(key, first);
    }
    const vftest::ProcResult p = vftest::RunProgram(
        {VF_VFSERVICE_PATH, "--token", "t", "--key-file", (tmp / "no" / "key").string()}, "",
        std::chrono::seconds(20));
    EXPECT_EQ(p.exitCode, 1) << p.out;
    EXPECT_NE(p.out.find("vfservice: cannot write the key file"), std::string::npos) << p.out;
    fs::remove_all(tmp);
}

#endif

}  // namespace
