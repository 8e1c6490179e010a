// vfsim as a program: its command line, scripts, and its refusals.
#include <signal.h>

#include <set>
#include <sstream>

#include "TestSupport.h"

namespace {

using vftest::RunProgram;

std::string TestBundle(const char* name) {
    return std::string(VF_TESTBUNDLE_DIR) + "/" + name;
}

TEST(VfsimTest, RunsAScriptAndPrintsTheReportAsItGrows) {
    auto home = vftest::MakeTempDir("vfsim");
    auto r = RunProgram(
        {VF_VFSIM_PATH, "--addon=" + TestBundle("vftest_bundle.so"), "--script=-"},
        "# comment\nmenu 32700 1\nmenu 32700 2\nwait 300ms\nmenu 32700 4\nquit\nmenu 32700 1\n",
        std::chrono::seconds(60), {"HOME=" + home.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (const char* line :
         {"[report] test: Initialize", "[report] test: menu 1", "[report] test: delivered 3",
          "[alert]  test: alert", "[vfsim] quit (FreeData returned 0)"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // Nothing after quit runs.
    EXPECT_EQ(r.out.find("test: menu 1"), r.out.rfind("test: menu 1"));
    std::filesystem::remove_all(home);
}

// The view commands drive the 3D window as a user would; the saved picture follows them.
TEST(VfsimTest, ViewCommandsShapeTheSavedPicture) {
    auto dir = vftest::MakeTempDir("vfsim-view");
    const std::string house = std::string(VF_SOURCE_DIR) + "/Samples/demo-house.json";
    const auto bmp = dir / "w.bmp";
    auto r = RunProgram({VF_VFSIM_PATH, "--addon", TestBundle("vftest_bundle.so"), "--project",
                         house, "--script", "-"},
                        "view\nview Aerial\nsize 120 80\nscale 2\nengine vectorial\n"
                        "camera persp -30 -40 20 0 0 3 50\nsafeframe 1000 1000 on\n"
                        "fault ACAPI_View_Redraw 0x81060001 1\nwindow plan\nwindow 3d\n"
                        "save-window " +
                            bmp.string() + "\n",
                        std::chrono::seconds(60), {"HOME=" + dir.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("[vfsim] view \"Close-up\""), std::string::npos) << r.out;
    const std::string b = vftest::ReadFile(bmp);
    ASSERT_GT(b.size(), 54u);
    EXPECT_EQ(b.substr(0, 2), "BM");
    auto le32 = [&](size_t at) {
        return static_cast<UInt32>(static_cast<UChar>(b[at])) |
               static_cast<UInt32>(static_cast<UChar>(b[at + 1])) << 8;
    };
    EXPECT_EQ(le32(18), 240u);
    EXPECT_EQ(le32(22), 160u);
    std::filesystem::remove_all(dir);
}

TEST(VfsimTest, FailsClearly) {
    const std::string house = std::string(VF_SOURCE_DIR) + "/Samples/demo-house.json";
    struct Row {
        std::vector<std::string> args;
        std::string script;
        int exitCode;
        std::string message;
    } rows[] = {
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "menu 32700 1\nfly away\n",
         1,
         "line 2: unknown command 'fly'"},
        {{"--addon", TestBundle("vftest_noinit.so"), "--script", "-"},
         "",
         1,
         "lacks the entry function Initialize"},
        {{"--addon", TestBundle("not_a_library.so"), "--script", "-"},
         "",
         1,
         "cannot load add-on bundle"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "menu 32700 3\n",
         3,
         "violation main-thread"},
        {{"--addon", TestBundle("vftest_bundle.so")}, "", 2, "--addon and --script are required"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", "/nonexistent/house.json",
          "--script", "-"},
         "",
         1,
         "vfsim: --project /nonexistent/house.json: "},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "wait soon\n",
         1,
         "usage: wait DURATION"},
        // A command that leaves the highlight or the view changed fails the run.
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "menu 32700 1\nmenu 32700 15\n",
         3,
         "violation restore-highlight: line 2 (menu): element highlight changed"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "menu 32700 13\nmenu 32700 1\n",
         3,
         "violation restore-3d-window: line 1 (menu): 3D window settings changed: zoom.offsetH"},
        // A secret the add-on puts in the report window (or a file) fails the run.
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "secret menu 1\nmenu 32700 1\n",
         3,
         "violation token-leaked: line 2 (menu): the sign-in token is in the report window"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "secret never shown\nmenu 32700 1\n",
         0,
         "test: menu 1"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "size 0 10\n",
         1,
         "usage: size W H"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "view Nowhere\n",
         1,
         "the project has no view named 'Nowhere'"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "fault ACAPI_View_Redraw sometimes\n",
         1,
         "CODE is a non-zero error code"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "fault ACAPI_View_ShowAllIn3D leaves-window\nfault ACAPI_ProjectOperation_Save "
         "leaves-window\n",
         1,
         "line 2: fault: leaves-window applies to ACAPI_View_ShowAllIn3D"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "save-truth truth.bmp\n",
         1,
         "line 1: save-truth: the truth picture's name ends in .png"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "save-truth truth.png\n",
         1,
         "line 1: save-truth: no project is open"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> argv{VF_VFSIM_PATH};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        auto r = RunProgram(argv, row.script);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out;
        EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
    }
}

TEST(VfsimTest, ASignalRemovesTheFoldersOfTheRun) {
    const auto tmp = vftest::MakeTempDir("vfsim-signal");
    vftest::WriteFile(tmp / "script", "wait 60s\n");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const auto runs = tmp / ("runs-" + std::to_string(signal));
        std::filesystem::create_directories(runs);
        vftest::ChildProcess vfsim;
        {
            const vftest::ScopedEnv tmpdir("TMPDIR", runs.string());
            ASSERT_TRUE(vfsim.Start({VF_VFSIM_PATH, "--addon", TestBundle("vftest_bundle.so"),
                                     "--script", (tmp / "script").string()},
                                    "[vfsim] add-on loaded"));
        }
        size_t folders = 0;
        for (const auto& e : std::filesystem::directory_iterator(runs))
            folders += e.path().filename().string().starts_with("vfsim-");
        EXPECT_EQ(folders, 3u);  // temporary, application, documents
        kill(vfsim.pid(), signal);
        vfsim.Stop();
        EXPECT_TRUE(std::filesystem::is_empty(runs));
    }
    std::filesystem::remove_all(tmp);
}

TEST(VfsimTest, HelpDescribesOptionsAndCommands) {
    auto r = RunProgram({VF_VFSIM_PATH, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* word : {"--addon", "--project", "--script", "menu ID ITEM", "trigger NAME",
                             "wait DURATION", "report", "quit"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    // Each command is listed once: the runner takes the first of a name, so a second is dead.
    const size_t from = r.out.find("Script commands:");
    ASSERT_NE(from, std::string::npos);
    std::istringstream lines(r.out.substr(from));
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') continue;
        EXPECT_TRUE(names.insert(line.substr(2, line.find(' ', 2) - 2)).second) << line;
    }
    EXPECT_GE(names.size(), 27u);
}

}  // namespace
