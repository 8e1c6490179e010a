// vfsim as a program: its command line, scripts, and its refusals.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
        // A thread of the add-on that is still running as the host unloads it.
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "menu 32700 21\nquit\n",
         3,
         "violation thread-outlives-bundle: thread "},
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
        // A fault line that could never fire stops the run where it stands.
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "fault ACAPI_View_Redraw sometimes\n",
         1,
         "line 1: fault: 'sometimes' is no error code"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "fault ACAPI_View_ShowAllIn3D leaves-window\nfault ACAPI_ProjectOperation_Save "
         "leaves-window\n",
         1,
         "line 2: fault: leaves-window applies to ACAPI_View_ShowAllIn3D"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--project", house, "--script", "-"},
         "fault ACAPI_View_ShowAllIn3D leaves-window 2\n",
         1,
         "line 1: fault: leaves-window holds from now on: it takes no N or from"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "fault ACAPI_Nope 0x81060001\n",
         1,
         "line 1: fault: 'ACAPI_Nope' is not a host operation the simulator implements"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "fault ACAPI_View_Redrew APIERR_GENERAL\n",
         1,
         "(did you mean ACAPI_View_Redraw?)"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "fault ACAPI_WriteReport throw\n",
         1,
         "line 1: fault: ACAPI_WriteReport returns an error code and never throws"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "fault ModelerAPI::MeshBody::GetPolygon APIERR_GENERAL\n",
         1,
         "ModelerAPI::MeshBody::GetPolygon has no error code"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "fault ACAPI_WriteReport APIERR_NOSUCHTHING\n",
         1,
         "'APIERR_NOSUCHTHING' is no error code"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "fault ACAPI_WriteReport 0x0\n",
         1,
         "a fault's code is not NoError (0)"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "fault ACAPI_WriteReport APIERR_GENERAL 0\n",
         1,
         "N is the call to fail, counted from now: 1 to 1000000, not '0'"},
        // Only regular files are opened: a device would never end, a folder is no project.
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "open /dev/zero\n",
         1,
         "line 1: open: /dev/zero: not a regular file"},
        {{"--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
         "open /\n",
         1,
         "line 1: open: /: not a regular file"},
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
        auto r = RunProgram(argv, row.script, std::chrono::seconds(60));
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out;
        EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
    }
}

// A planned fault takes effect on the operation it names, by the code's name or its value; a
// fault on the Nth call leaves the others alone.
TEST(VfsimTest, PlannedFaultsFireOnTheOperationsTheyName) {
    const std::string house = std::string(VF_SOURCE_DIR) + "/Samples/demo-house.json";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(APIERR_BADPARS));
    struct Row {
        bool project;
        std::string script;
        int exitCode;
        std::vector<std::string> says;
        size_t menuReports;  // how many times "test: menu 1" reached the report window
    } rows[] = {
        {false,
         "fault ACAPI_WriteReport APIERR_BADPARS\nmenu 32700 1\nmenu 32700 1\n",
         0,
         {std::string("fault planned: ACAPI_WriteReport APIERR_BADPARS (") + hex + ") on call 1"},
         1},
        {false,
         std::string("fault ACAPI_WriteReport ") + hex + " 1 from\nmenu 32700 1\nmenu 32700 1\n",
         0,
         {"on call 1 and every call after it"},
         0},
        // The add-on's style switch leaves the style changed; with its first host call failing it
        // never gets that far.
        {true, "menu 32700 14\n", 3, {"violation restore-3d-style"}, 0},
        {true, "fault ACAPI_View_Get3DStyle APIERR_GENERAL\nmenu 32700 14\n", 0, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        std::vector<std::string> argv{VF_VFSIM_PATH, "--addon", TestBundle("vftest_bundle.so"),
                                      "--script", "-"};
        if (row.project) argv.insert(argv.end(), {"--project", house});
        auto r = RunProgram(argv, row.script, std::chrono::seconds(60));
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out;
        for (const auto& text : row.says) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
        size_t reports = 0;
        for (size_t at = 0; (at = r.out.find("[report] test: menu 1", at)) != std::string::npos;
             ++at)
            ++reports;
        EXPECT_EQ(reports, row.menuReports) << r.out;
    }
}

// A command's TEXT is the rest of the line as written: quotes and runs of blanks reach it; the
// sign-in's password never reaches the transcript, whatever the line holds.
TEST(VfsimTest, TextIsPassedAsWrittenAndPasswordsAreNeverEchoed) {
    const std::string text = R"(JSON.stringify('{"includeMask":false}')  and   "quoted  blanks")";
    auto r = RunProgram({VF_VFSIM_PATH, "--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
                        "echo   " + text + "\n", std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\n" + text + "\n"), std::string::npos) << r.out;

    for (const char* line : {"signin hunter2", "signin me@example.test hunter2",
                             "signin me@example.test hunter2 and more",
                             "signin \"me@example.test\"  \"hunter2  2\""}) {
        SCOPED_TRACE(line);
        auto s =
            RunProgram({VF_VFSIM_PATH, "--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
                       std::string(line) + "\n", std::chrono::seconds(60));
        EXPECT_EQ(s.exitCode, 1) << s.out;  // no panel to sign in on
        EXPECT_NE(s.out.find("[vfsim] > signin "), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("********"), std::string::npos) << s.out;
        EXPECT_EQ(s.out.find("hunter2"), std::string::npos) << s.out;
    }
}

// Whatever way a run ends, the folders it made go with it; those of runs whose process has gone
// are removed by the next run, and nothing else is.
TEST(VfsimTest, EveryEndRemovesTheFoldersOfTheRun) {
    const auto runs = vftest::MakeTempDir("vfsim-runs");
    const vftest::ScopedEnv tmpdir("TMPDIR", runs.string());
    struct Row {
        const char* bundle;
        std::string script;
        int exitCode;
    } rows[] = {
        {"not_a_library.so", "", 1},
        {"vftest_noinit.so", "", 1},
        {"vftest_bundle.so", "menu 32700 1\nfly away\n", 1},
        {"vftest_bundle.so", "menu 32700 3\n", 3},
        {"vftest_bundle.so", "quit\n", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bundle + (" " + row.script));
        auto r = RunProgram({VF_VFSIM_PATH, "--addon", TestBundle(row.bundle), "--script", "-"},
                            row.script, std::chrono::seconds(60));
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(runs)) << r.out;
    }

    // A process that has ended, and this test's own (alive).
    const pid_t gone = [] {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }();
    const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
    const std::vector<std::string> swept = {"vfsim-run-" + dead + "-a1b2c3",
                                            "vfsim-run-" + dead + "-a1b2c3-application",
                                            "vfsim-chromium-" + dead + "-zzzzzz"};
    const std::vector<std::string> kept = {"vfsim-run-" + alive + "-a1b2c3", "vfsim-notes",
                                           "vfsim-run-x-a1b2c3", "vfsim-" + dead + "-a1b2c3"};
    for (const auto& name : swept) vftest::WriteFile(runs / name / "Cookies", "session");
    for (const auto& name : kept) std::filesystem::create_directories(runs / name);
    auto r = RunProgram({VF_VFSIM_PATH, "--addon", TestBundle("vftest_bundle.so"), "--script", "-"},
                        "quit\n", std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (const auto& name : swept) EXPECT_FALSE(std::filesystem::exists(runs / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(runs / name)) << name;
    std::filesystem::remove_all(runs);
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
    for (const char* word :
         {"--addon", "--project", "--script", "menu ID ITEM", "trigger NAME", "wait DURATION",
          "report", "quit", "Example:", "the rest of the line exactly\nas written"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    // Every check, with its description.
    for (const auto& c : vfsim::CheckCatalogue())
        EXPECT_NE(r.out.find(std::string("  ") + c.id + "\n      " + c.description + "\n"),
                  std::string::npos)
            << c.id;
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
