// Logger: line format, level filter, rotation, the folder under HOME, and OpenPathInOS handing a
// path to the opener as exactly one argument.
#include "Logger/Logger.h"

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Vantagefield::Logger;
using Vantagefield::LogLevel;
using vftest::ScopedEnv;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::Get().Shutdown();
        root = vftest::MakeTempDir("logger");
        home.emplace("HOME", root.string());
        logDir = root / "Library" / "Application Support" / "VantagefieldAI" / "Archicad" / "logs";
    }
    void TearDown() override {
        Logger::Get().Shutdown();
        home.reset();
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(root, ec);
    }
    std::string LogText() const { return vftest::ReadFile(logDir / "vantagefield.log"); }

    fs::path root;
    fs::path logDir;
    std::optional<ScopedEnv> home;
};

TEST(LoggerLevelTag, IsFiveCharactersForEveryValue) {
    struct Row {
        int level;
        const char* tag;
    } rows[] = {{0, "ERROR"}, {1, "WARN "}, {2, "INFO "},
                {3, "DEBUG"}, {7, "?????"}, {-1, "?????"}};
    for (const auto& r : rows) {
        EXPECT_STREQ(Logger::LevelTag(static_cast<LogLevel>(r.level)), r.tag) << r.level;
    }
}

TEST(LoggerTimestamp, IsUtcWithMillisecondsAndCurrent) {
    const std::string ts = Logger::TimestampUtc();
    ASSERT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")))
        << ts;
    // Same UTC date and hour as the clock (a run across the hour boundary re-reads the clock).
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char expect[32];
        std::strftime(expect, sizeof expect, "%Y-%m-%dT%H", &tm);
        if (Logger::TimestampUtc().starts_with(expect)) return;
    }
    ADD_FAILURE() << "timestamp " << ts << " is not the current UTC hour";
}

TEST(LoggerFolder, FollowsHomeUnchanged) {
    EXPECT_EQ(Vantagefield::LogFolderForHome("/Users/ann"),
              fs::path("/Users/ann/Library/Application Support/VantagefieldAI/Archicad/logs"));
    // An empty HOME resolves at the root of the file system.
    EXPECT_EQ(Vantagefield::LogFolderForHome(""),
              fs::path("/Library/Application Support/VantagefieldAI/Archicad/logs"));
}

TEST_F(LoggerTest, WritesOneFormattedLinePerMessageAndDropsDebug) {
    Logger::Get().Log(LogLevel::ERROR, "before Init");
    ASSERT_TRUE(Logger::Get().Init());
    EXPECT_TRUE(Logger::Get().Init());  // already open: nothing changes
    EXPECT_EQ(Logger::Get().LogDir(), logDir.string());
    EXPECT_EQ(Logger::Get().LogFile(), (logDir / "vantagefield.log").string());

    Logger::Get().Log(LogLevel::ERROR, "Uploader: e");
    Logger::Get().Log(LogLevel::WARN, "Uploader: w");
    Logger::Get().Log(LogLevel::INFO, "Uploader: i \"quoted\" \\ %s");
    Logger::Get().Log(LogLevel::DEBUG, "Uploader: d");
    Logger::Get().Shutdown();
    Logger::Get().Log(LogLevel::ERROR, "after Shutdown");

    const auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 3u) << LogText();
    const std::string ts = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(ts + R"( \[ERROR\] Uploader: e)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(ts + R"( \[WARN \] Uploader: w)")))
        << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" [INFO ] Uploader: i \"quoted\" \\ %s")) << lines[2];
    EXPECT_EQ(LogText().back(), '\n');
    // The paths stay known after Shutdown.
    EXPECT_EQ(Logger::Get().LogDir(), logDir.string());
}

// A message is one line whatever it holds: control characters are escaped, ordinary text (UTF-8,
// backslashes, quotes) is written byte for byte.
TEST_F(LoggerTest, ControlCharactersAreEscapedAndEverythingElseKept) {
    using namespace std::string_literals;
    struct Row {
        std::string message, written;
    } rows[] = {
        {"[webapp] a\n2099-01-01T00:00:00.000Z [ERROR] forged",
         "[webapp] a\\n2099-01-01T00:00:00.000Z [ERROR] forged"},
        {"cr\rlf\ntab\t", "cr\\rlf\\ntab\\t"},
        {"nul\0bel\a esc\x1b[2J del\x7f us\x1f"s, "nul\\x00bel\\x07 esc\\x1b[2J del\\x7f us\\x1f"},
        {"nel\xC2\x85 csi\xC2\x9B ls\xE2\x80\xA8 ps\xE2\x80\xA9",
         "nel\\u0085 csi\\u009b ls\\u2028 ps\\u2029"},
        // Ordinary text: nbsp, an ellipsis, "é", an emoji, backslashes as they came, a lone lead
        // byte at the end (not valid UTF-8, not a control either).
        {"a\xC2\xA0"
         "b\xE2\x80\xA6 \xC3\xA9 \xF0\x9F\x8F\xA0 C:\\dir\\n \"%s\" \xC2",
         "a\xC2\xA0"
         "b\xE2\x80\xA6 \xC3\xA9 \xF0\x9F\x8F\xA0 C:\\dir\\n \"%s\" \xC2"},
    };
    ASSERT_TRUE(Logger::Get().Init());
    for (const auto& r : rows) Logger::Get().Log(LogLevel::INFO, r.message);
    Logger::Get().Shutdown();
    const auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), std::size(rows)) << LogText();
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(lines[i].find("] ") + 2), rows[i].written) << i;
}

TEST(LoggerAddress, IsCutAfterTwoHundredCharactersWithItsLengthStated) {
    const std::string page = "data:text/html," + std::string(300108, 'A');
    const std::string ascii = "https://x.test/" + std::string(184, 'a');  // 199 characters
    struct Row {
        std::string address, logged;
    } rows[] = {
        {"https://app.vantagefield.test:443", "https://app.vantagefield.test:443"},
        {std::string(200, 'h'), std::string(200, 'h')},
        {std::string(201, 'h'), std::string(200, 'h') + "... (201 characters)"},
        {page, page.substr(0, 200) + "... (300123 characters)"},
        // Characters, not bytes: the cut falls after the first "\xC3\xBC", not inside it.
        {ascii + "\xC3\xBC\xC3\xBC\xC3\xBC", ascii + "\xC3\xBC... (202 characters)"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Vantagefield::LogAddress(r.address), r.logged) << r.address.size();
}

TEST_F(LoggerTest, LogInfoWritesHostStringsAsUtf8) {
    ASSERT_TRUE(Logger::Get().Init());
    Vantagefield::LogInfo(
        GS::UniString(std::u16string(u"WebAppPalette: view \u201CZo\u00eb\u201D \U0001F3E0")));
    Logger::Get().Shutdown();
    const auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(
        " [INFO ] WebAppPalette: view \xE2\x80\x9CZo\xC3\xAB\xE2\x80\x9D \xF0\x9F\x8F\xA0"))
        << lines[0];
}

TEST_F(LoggerTest, AFolderOrFileRemovedWhileOpenIsMadeAgain) {
    const struct {
        const char* what;
        fs::path removed;
        bool byInit;  // noticed by Init (View Logs), else by the next line
    } rows[] = {
        {"folder, next line", logDir, false},
        {"file, next line", logDir / "vantagefield.log", false},
        {"folder, Init", logDir, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(Logger::Get().Init());
        Logger::Get().Log(LogLevel::INFO, "before");
        fs::remove_all(r.removed);
        if (r.byInit) {
            EXPECT_TRUE(Logger::Get().Init());
            EXPECT_TRUE(fs::is_directory(logDir));
        }
        Logger::Get().Log(LogLevel::INFO, "after");
        const auto lines = Lines(LogText());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with("[INFO ] after")) << lines[0];
        EXPECT_TRUE(Logger::Get().IsOpen());
        Logger::Get().Shutdown();
    }
}

TEST_F(LoggerTest, AppendsAcrossSessionsBelowTheLimit) {
    ASSERT_TRUE(Logger::Get().Init());
    Logger::Get().Log(LogLevel::INFO, "one");
    Logger::Get().Shutdown();
    ASSERT_TRUE(Logger::Get().Init());
    Logger::Get().Log(LogLevel::INFO, "two");
    Logger::Get().Shutdown();
    const auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("one"));
    EXPECT_TRUE(lines[1].ends_with("two"));
}

TEST_F(LoggerTest, RotatesAtTwoMebibytesAtTheNextInit) {
    struct Row {
        const char* name;
        std::uintmax_t currentSize;
        std::vector<std::string> older;  // contents of .1, .2, .3 present before ("" = absent)
        bool rotated;
        std::vector<std::string> olderAfter;  // contents of .1, .2, .3 after ("" = absent)
    };
    const std::vector<Row> rows = {
        {"one byte below the limit", 2097151, {"", "", ""}, false, {"", "", ""}},
        {"exactly the limit, no older files", 2097152, {"", "", ""}, true, {"<current>", "", ""}},
        {"all four files",
         2097152,
         {"first", "second", "third"},
         true,
         {"<current>", "first", "second"}},
        {"a gap in the older files",
         3000000,
         {"first", "", "third"},
         true,
         {"<current>", "first", ""}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(logDir);
        fs::create_directories(logDir);
        const fs::path current = logDir / "vantagefield.log";
        vftest::WriteFile(current, "x");
        fs::resize_file(current, r.currentSize);
        for (int i = 0; i < 3; ++i) {
            if (!r.older[i].empty())
                vftest::WriteFile(logDir / ("vantagefield." + std::to_string(i + 1) + ".log"),
                                  r.older[i]);
        }

        ASSERT_TRUE(Logger::Get().Init());
        Logger::Get().Shutdown();

        if (r.rotated) {
            EXPECT_EQ(fs::file_size(current), 0u);
        } else {
            EXPECT_EQ(fs::file_size(current), r.currentSize);
        }
        for (int i = 0; i < 3; ++i) {
            const fs::path p = logDir / ("vantagefield." + std::to_string(i + 1) + ".log");
            if (r.olderAfter[i].empty()) {
                EXPECT_FALSE(fs::exists(p)) << p;
            } else if (r.olderAfter[i] == "<current>") {
                ASSERT_TRUE(fs::exists(p)) << p;
                EXPECT_EQ(fs::file_size(p), r.currentSize) << p;
            } else {
                EXPECT_EQ(vftest::ReadFile(p), r.olderAfter[i]) << p;
            }
        }
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(logDir)) ++files;
        EXPECT_LE(files, 4u);
    }
}

TEST_F(LoggerTest, LinesFromManyThreadsNeverInterleave) {
    ASSERT_TRUE(Logger::Get().Init());
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                Logger::Get().Log(LogLevel::INFO,
                                  "T" + std::to_string(t) + " " + std::string(50, 'a' + t));
        });
    }
    for (auto& th : threads) th.join();
    Logger::Get().Shutdown();
    const auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex line(R"(\S+ \[INFO \] T([0-9]) ([a-z])\2{49})");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST_F(LoggerTest, WithoutHomeInitFailsAndMessagesVanish) {
    home.emplace("HOME", std::nullopt);
    EXPECT_FALSE(Logger::Get().Init());
    EXPECT_FALSE(Logger::Get().IsOpen());
    Logger::Get().Log(LogLevel::ERROR, "lost");  // no error, nowhere written
}

TEST_F(LoggerTest, InitFailsWhenTheFolderOrTheFileCannotBeMade) {
    struct Row {
        const char* name;
        void (*block)(const fs::path& logDir);
    } rows[] = {
        {"logs is taken by a file",
         [](const fs::path& d) { vftest::WriteFile(d, "not a folder"); }},
        {"vantagefield.log is taken by a folder",
         [](const fs::path& d) { fs::create_directories(d / "vantagefield.log" / "inside"); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Logger::Get().Shutdown();
        fs::remove_all(root / "Library");
        fs::create_directories(logDir.parent_path());
        r.block(logDir);
        EXPECT_FALSE(Logger::Get().Init());
        EXPECT_FALSE(Logger::Get().IsOpen());
        Logger::Get().Log(LogLevel::ERROR, "dropped");  // no error
    }
}

// The opener: a recording stand-in for xdg-open first on PATH.
class OpenPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = vftest::MakeTempDir("openpath");
        opener.emplace(root);
    }
    void TearDown() override {
        opener.reset();
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(root, ec);
    }
    std::vector<std::vector<std::string>> Calls() const { return opener->Calls(); }

    fs::path root;
    std::optional<vftest::RecordingOpener> opener;
};

TEST_F(OpenPathTest, PassesAnyPathAsExactlyOneArgument) {
    const std::vector<std::string> paths = {
        "/tmp/plain",
        "/tmp/with blanks/and\ttab",
        "/tmp/it's \"quoted\"",
        "/tmp/$HOME/${PATH}/$(touch injected)/`touch injected`",
        "/tmp/a;b|c&d>e<f*?[x]",
        "/tmp/line\nbreak",
    };
    for (const auto& p : paths) EXPECT_TRUE(Vantagefield::OpenPathInOS(p)) << p;
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(calls[i], std::vector<std::string>{paths[i]});
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_FALSE(fs::exists(root / "injected"));
}

TEST_F(OpenPathTest, LeadingDashIsNotTakenForAnOption) {
    EXPECT_TRUE(Vantagefield::OpenPathInOS("--help"));
    EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"./--help"}}));
}

TEST_F(OpenPathTest, EmptyPathStartsNothing) {
    EXPECT_FALSE(Vantagefield::OpenPathInOS(""));
    EXPECT_FALSE(fs::exists(opener->record()));
}

TEST_F(OpenPathTest, NonZeroExitOrMissingOpenerIsFailure) {
    opener->ExitWith(4);
    EXPECT_FALSE(Vantagefield::OpenPathInOS("/tmp/x"));
    EXPECT_EQ(Calls().size(), 1u);
    opener->ExitWith(std::nullopt);
    ScopedEnv noOpener("PATH", (root / "nothing-here").string());
    EXPECT_FALSE(Vantagefield::OpenPathInOS("/tmp/x"));
    EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(OpenPathTest, OpenLogFolderAndFileUseTheResolvedPaths) {
    Logger::Get().Shutdown();
    ScopedEnv h("HOME", root.string());
    ASSERT_TRUE(Logger::Get().Init());
    EXPECT_TRUE(Logger::Get().OpenLogFolder());
    EXPECT_TRUE(Logger::Get().OpenLogFile());
    Logger::Get().Shutdown();
    EXPECT_TRUE(Logger::Get().OpenLogFolder());  // still known after Shutdown
    const std::string dir = Logger::Get().LogDir();
    EXPECT_EQ(Calls(),
              (std::vector<std::vector<std::string>>{{dir}, {Logger::Get().LogFile()}, {dir}}));
}

}  // namespace
