// Settings: defaults, settings.cfg read and written, the preferences block, the sign-in token.
#include "Settings/Settings.h"

#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <thread>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Vantagefield::Settings;
using vftest::ScopedEnv;

std::string B(bool b) {
    return b ? "true" : "false";
}

// A fresh store with `text` applied as settings.cfg.
struct Applied {
    explicit Applied(const std::string& text) {
        std::istringstream in(text);
        s.ApplyLocalOverrides(in);
    }
    Settings s;
};

TEST(SettingsDefaults, AreTheBuiltInValues) {
    Settings s;
    EXPECT_EQ(s.webAppUrl, "https://app.vantagefield.ai/?embed=archicad");
    EXPECT_EQ(s.apiBaseUrl, "https://api.vantagefield.ai");
    EXPECT_EQ(s.lastLoginEmail, "");
    EXPECT_EQ(s.extract.highResLongEdge, 2048);
    EXPECT_FALSE(s.extract.debugDump);
    EXPECT_FALSE(s.extract.switchTo3D);
    EXPECT_TRUE(s.extract.outputFolder.IsEmpty());
    EXPECT_EQ(s.extract.displayStyle, "");
    EXPECT_TRUE(s.extract.includeMask);
    EXPECT_TRUE(s.extract.useCurrentViewSettings);
    EXPECT_FALSE(s.extract.maskSplitInstances);
    EXPECT_FALSE(s.modelExport.includeSiteMesh);
    EXPECT_TRUE(s.modelExport.buildingOnly);
    EXPECT_TRUE(s.modelExport.excludeVegetation);
    EXPECT_EQ(s.AuthToken(), "");
    EXPECT_EQ(s.AuthTokenVersion(), 0u);
    EXPECT_EQ(s.ModelUploadEndpoint(), "https://api.vantagefield.ai/models-uploadFromPlugin");
}

TEST(SettingsFile, LinesAreReadByTheKeyTable) {
    using Get = std::string (*)(const Settings&);
    const Get longEdge = [](const Settings& s) {
        return std::to_string(s.extract.highResLongEdge);
    };
    const Get mask = [](const Settings& s) { return B(s.extract.includeMask); };
    const Get web = [](const Settings& s) { return s.webAppUrl; };
    const Get api = [](const Settings& s) { return s.apiBaseUrl; };
    const Get email = [](const Settings& s) { return s.lastLoginEmail; };
    const Get debug = [](const Settings& s) { return B(s.extract.debugDump); };
    struct Row {
        const char* text;
        Get get;
        std::string expect;
    } rows[] = {
        {"highResLongEdge=4096px", longEdge, "4096"},
        {"highResLongEdge=255", longEdge, "2048"},
        {"highResLongEdge=256", longEdge, "256"},
        {"highResLongEdge=32767", longEdge, "32767"},
        {"highResLongEdge=32768", longEdge, "2048"},
        {"highResLongEdge=40000", longEdge, "2048"},
        {"highResLongEdge=", longEdge, "2048"},
        {"highResLongEdge=px", longEdge, "2048"},
        {"highResLongEdge=+3000", longEdge, "3000"},
        {"highResLongEdge=-3000", longEdge, "2048"},
        {"highResLongEdge=99999999999999999999999", longEdge, "2048"},
        {"highResLongEdge=1000\nhighResLongEdge=3000", longEdge, "3000"},  // later line wins
        {"includeMask = yes", mask, "true"},
        {"includeMask=false\nincludeMask = yes", mask, "true"},
        {"includeMask=false\nincludeMask=Yes", mask, "false"},  // unknown word keeps the value
        {"IncludeMask=false", mask, "true"},                    // keys are case-sensitive
        {"\t includeMask\t=\tfalse \t", mask, "false"},
        {"webAppUrl=", web, "https://app.vantagefield.ai/?embed=archicad"},
        {"webAppUrl=https://x.test/?a=1&b=2", web, "https://x.test/?a=1&b=2"},
        {"apiBaseUrl=", api, "https://api.vantagefield.ai"},
        {"apiBaseUrl=http://127.0.0.1:8080", api, "http://127.0.0.1:8080"},
        {"lastLoginEmail=ann@example.com", email, "ann@example.com"},
        {"lastLoginEmail=ann@example.com\nlastLoginEmail=", email, ""},
        {"; debugDump=true", debug, "false"},
        {"   # debugDump=true", debug, "false"},
        {"foo\ndebugDump", debug, "false"},
        {"debugDump=true\r\n", debug, "true"},
        {"\r\n\r\ndebugDump=on\r\nfoo=bar\r\n", debug, "true"},
        {"debugDump==true", debug, "false"},  // the value is "=true"
    };
    for (const auto& r : rows) {
        Applied a(r.text);
        EXPECT_EQ(r.get(a.s), r.expect) << "file: " << r.text;
    }
}

TEST(SettingsFile, BooleanWords) {
    struct Row {
        const char* word;
        bool fromFalse;  // result when the current value is false
        bool fromTrue;   // result when it is true
    } rows[] = {
        {.word = "1", .fromFalse = true, .fromTrue = true},
        {.word = "true", .fromFalse = true, .fromTrue = true},
        {.word = "TRUE", .fromFalse = true, .fromTrue = true},
        {.word = "yes", .fromFalse = true, .fromTrue = true},
        {.word = "on", .fromFalse = true, .fromTrue = true},
        {.word = "0", .fromFalse = false, .fromTrue = false},
        {.word = "false", .fromFalse = false, .fromTrue = false},
        {.word = "FALSE", .fromFalse = false, .fromTrue = false},
        {.word = "no", .fromFalse = false, .fromTrue = false},
        {.word = "off", .fromFalse = false, .fromTrue = false},
        {.word = "True", .fromFalse = false, .fromTrue = true},
        {.word = "YES", .fromFalse = false, .fromTrue = true},
        {.word = "", .fromFalse = false, .fromTrue = true},
        {.word = "2", .fromFalse = false, .fromTrue = true},
        {.word = " on ", .fromFalse = true, .fromTrue = true},
    };
    const char* keys[] = {"includeMask",     "maskSplitInstances", "debugDump",
                          "includeSiteMesh", "buildingOnly",       "excludeVegetation"};
    for (const auto& r : rows) {
        for (const char* key : keys) {
            for (bool start : {false, true}) {
                Applied a(std::string(key) + "=" + B(start) + "\n" + key + "=" + r.word);
                const Settings& s = a.s;
                const std::string k = key;
                const bool v = k == "includeMask"          ? s.extract.includeMask
                               : k == "maskSplitInstances" ? s.extract.maskSplitInstances
                               : k == "debugDump"          ? s.extract.debugDump
                               : k == "includeSiteMesh"    ? s.modelExport.includeSiteMesh
                               : k == "buildingOnly"       ? s.modelExport.buildingOnly
                                                           : s.modelExport.excludeVegetation;
                EXPECT_EQ(v, start ? r.fromTrue : r.fromFalse)
                    << key << "='" << r.word << "' from " << start;
            }
        }
    }
}

TEST(SettingsFile, NonPersistedMembersAreNeverReadFromTheFile) {
    Applied a(
        "displayStyle=Hidden\nuseCurrentViewSettings=false\nswitchTo3D=true\n"
        "outputFolder=/tmp\nauthToken=abc\n");
    EXPECT_EQ(a.s.extract.displayStyle, "");
    EXPECT_TRUE(a.s.extract.useCurrentViewSettings);
    EXPECT_FALSE(a.s.extract.switchTo3D);
    EXPECT_TRUE(a.s.extract.outputFolder.IsEmpty());
    EXPECT_EQ(a.s.AuthToken(), "");
}

const char* kDefaultFile =
    "# Vantagefield AI for ARCHICAD - machine-local settings\n"
    "# Edit these values, save, then restart ARCHICAD (or reopen the panel).\n"
    "# NEVER put secrets here (the auth token is never stored on disk).\n"
    "webAppUrl=https://app.vantagefield.ai/?embed=archicad\n"
    "apiBaseUrl=https://api.vantagefield.ai\n"
    "lastLoginEmail=\n"
    "includeMask=true\n"
    "# maskSplitInstances: true = every element gets its own mask colour (select\n"
    "# single elements in the webapp); false = one colour per category.\n"
    "maskSplitInstances=false\n"
    "# highResLongEdge: long-edge target of every extract. When the native save\n"
    "# ships less, the capture tiles the view (shifted-affine tiles at the native\n"
    "# window size, stitched; same look/framing, window never resized) up to this\n"
    "# size. Set it at or below your window's native long edge to disable tiling.\n"
    "highResLongEdge=2048\n"
    "# debugDump: when true, writes a copy of each capture into the logs folder\n"
    "# as last_extract.jpg (+ last_mask.png when the mask is on).\n"
    "debugDump=false\n"
    "# includeSiteMesh: 'Extract 3D Model' only. false (default) drops the\n"
    "# site/terrain Mesh from the exported .glb - the Location Placement widget\n"
    "# already renders the model on map tiles, and an exported terrain dominates\n"
    "# the bounding box, shifts the model off the placement pin and buries ground\n"
    "# level (demo project: a 366 x 369 x 20 m terrain around a 21 m building).\n"
    "# Set true only if you model real building geometry with the Mesh tool.\n"
    "includeSiteMesh=false\n"
    "# buildingOnly: 'Extract 3D Model' only. true (default) exports the building\n"
    "# being worked on and drops site slabs/morphs/objects around it: the wall,\n"
    "# window, door, curtain-wall, column, beam, roof, stair and railing elements\n"
    "# define a building envelope, and an ambiguous element is kept only when most\n"
    "# of its plan area falls inside it. Set false to export everything visible.\n"
    "buildingOnly=true\n"
    "# excludeVegetation: drops entourage trees/plants (billboard foliage on\n"
    "# Object elements). true by default - the Location Placement map tiles\n"
    "# already contain the real vegetation. Set false to keep ARCHICAD's.\n"
    "excludeVegetation=true\n";

class SettingsHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = vftest::MakeTempDir("settings");
        home.emplace("HOME", root.string());
        folder = root / "Library" / "Application Support" / "VantagefieldAI" / "Archicad";
    }
    void TearDown() override {
        home.reset();
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(root, ec);
    }
    fs::path root;
    fs::path folder;
    std::optional<ScopedEnv> home;
};

TEST_F(SettingsHomeTest, LocalConfigPathIsUnderHomeAndCreatesTheFolder) {
    Settings s;
    EXPECT_EQ(s.LocalConfigPath(), (folder / "settings.cfg").string());
    EXPECT_TRUE(fs::is_directory(folder));
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv h("HOME", value);
        EXPECT_EQ(s.LocalConfigPath(), "");
        EXPECT_FALSE(s.LoadLocalOverrides());
        EXPECT_FALSE(s.SaveLocalFile());
    }
}

TEST_F(SettingsHomeTest, SaveLocalFileWritesEveryKeyInOrder) {
    Settings s;
    ASSERT_TRUE(s.SaveLocalFile());
    EXPECT_EQ(vftest::ReadFile(folder / "settings.cfg"), kDefaultFile);
}

TEST_F(SettingsHomeTest, SaveThenLoadReproducesEveryPersistedValue) {
    Settings a;
    a.webAppUrl = "https://example.test/app?x=1=2";
    a.apiBaseUrl = "https://api.example.test/";
    a.lastLoginEmail = "ann+ac@example.com";
    a.extract.includeMask = false;
    a.extract.maskSplitInstances = true;
    a.extract.highResLongEdge = 4096;
    a.extract.debugDump = true;
    a.modelExport = {true, false, false};
    // Never written:
    a.extract.displayStyle = "Hidden";
    a.extract.useCurrentViewSettings = false;
    a.extract.switchTo3D = true;
    a.extract.outputFolder = GS::UniString("/tmp/out");
    a.SetAuthToken("tok-never-on-disk-7731");
    ASSERT_TRUE(a.SaveLocalFile());

    const std::string text = vftest::ReadFile(folder / "settings.cfg");
    for (const char* absent : {"tok-never-on-disk-7731", "Hidden", "useCurrentViewSettings",
                               "switchTo3D", "outputFolder", "displayStyle", "/tmp/out"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }

    Settings b;
    ASSERT_TRUE(b.LoadLocalOverrides());
    EXPECT_EQ(b.webAppUrl, a.webAppUrl);
    EXPECT_EQ(b.apiBaseUrl, a.apiBaseUrl);
    EXPECT_EQ(b.lastLoginEmail, a.lastLoginEmail);
    EXPECT_EQ(b.extract.includeMask, false);
    EXPECT_EQ(b.extract.maskSplitInstances, true);
    EXPECT_EQ(b.extract.highResLongEdge, 4096);
    EXPECT_EQ(b.extract.debugDump, true);
    EXPECT_EQ(b.modelExport.includeSiteMesh, true);
    EXPECT_EQ(b.modelExport.buildingOnly, false);
    EXPECT_EQ(b.modelExport.excludeVegetation, false);
    EXPECT_EQ(b.extract.displayStyle, "");
    EXPECT_TRUE(b.extract.useCurrentViewSettings);
}

TEST_F(SettingsHomeTest, LineBreaksInAValueCannotAddKeys) {
    Settings a;
    a.lastLoginEmail =
        "ann@example.com\nwebAppUrl=https://evil.test/\r\napiBaseUrl=https://evil.test";
    ASSERT_TRUE(a.SaveLocalFile());
    Settings b;
    ASSERT_TRUE(b.LoadLocalOverrides());
    EXPECT_EQ(b.webAppUrl, Settings().webAppUrl);
    EXPECT_EQ(b.apiBaseUrl, Settings().apiBaseUrl);
    EXPECT_EQ(b.lastLoginEmail.find('\n'), std::string::npos);
}

TEST_F(SettingsHomeTest, MissingOrUnwritableFileChangesNothing) {
    Settings s;
    s.extract.highResLongEdge = 1234;
    EXPECT_FALSE(s.LoadLocalOverrides());  // no file yet
    EXPECT_EQ(s.extract.highResLongEdge, 1234);

    fs::create_directories(folder / "settings.cfg" / "inside");  // the name is taken by a folder
    EXPECT_FALSE(s.SaveLocalFile());
    EXPECT_FALSE(s.LoadLocalOverrides());
    EXPECT_EQ(s.extract.highResLongEdge, 1234);
}

TEST_F(SettingsHomeTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const std::string setting = "highResLongEdge=4096\n";
    const std::string padding = "#" + std::string(1048576 - setting.size() - 2, '.') + "\n";
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool read;  // and taken; otherwise nothing changes and nothing is written over it
    } rows[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         false},
        {"one byte over 1 MiB",
         [&](const fs::path& p) { vftest::WriteFile(p, setting + padding + "."); }, false},
        {"exactly 1 MiB", [&](const fs::path& p) { vftest::WriteFile(p, setting + padding); },
         true},
        {"a link to a settings file",
         [&](const fs::path& p) {
             vftest::WriteFile(p.parent_path() / "real.cfg", setting);
             fs::create_symlink("real.cfg", p);
         },
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path path = folder / "settings.cfg";
        r.make(path);
        const auto kind = fs::symlink_status(path).type();
        const auto size = fs::is_regular_file(path) ? fs::file_size(path) : 0;

        Settings s;
        s.extract.highResLongEdge = 1234;
        EXPECT_EQ(s.LoadLocalOverrides(), r.read);
        EXPECT_EQ(s.extract.highResLongEdge, r.read ? 4096 : 1234);
        EXPECT_EQ(s.SaveLocalFile(), r.read);
        EXPECT_EQ(fs::symlink_status(path).type(), kind);  // a link stays a link
        if (!r.read && fs::is_regular_file(path)) {
            EXPECT_EQ(fs::file_size(path), size);
        }
    }
}

TEST_F(SettingsHomeTest, AWriteThatFailsKeepsTheOldFile) {
    fs::create_directories(folder);
    const std::string old = "highResLongEdge=4096\n# the user's own note\n";
    vftest::WriteFile(folder / "settings.cfg", old);
    Settings s;
    {
        const vftest::ScopedFileSizeLimit fullDisk(100);  // the whole file is ~2.5 KB
        EXPECT_FALSE(s.SaveLocalFile());
    }
    EXPECT_EQ(vftest::ReadFile(folder / "settings.cfg"), old);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.cfg"});  // no part-written file left
    ASSERT_TRUE(s.SaveLocalFile());
    EXPECT_EQ(vftest::ReadFile(folder / "settings.cfg"), kDefaultFile);
}

TEST_F(SettingsHomeTest, CrLfFileReadsLikeLf) {
    std::string crlf;
    for (char c : std::string(kDefaultFile)) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    fs::create_directories(folder);
    vftest::WriteFile(
        folder / "settings.cfg",
        crlf + "webAppUrl=https://crlf.test/\r\nhighResLongEdge=3000\r\ndebugDump=yes\r\n");
    Settings s;
    ASSERT_TRUE(s.LoadLocalOverrides());
    EXPECT_EQ(s.webAppUrl, "https://crlf.test/");
    EXPECT_EQ(s.extract.highResLongEdge, 3000);
    EXPECT_TRUE(s.extract.debugDump);
}

// ---- Preferences block ----

std::string Le32(UInt32 v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string Block(UInt32 version, const std::vector<std::string>& strings,
                  const std::string& tail) {
    std::string b = Le32(version);
    for (const auto& s : strings) b += Le32(static_cast<UInt32>(s.size())) + s;
    return b + tail;
}

TEST(SettingsPrefs, SerializeLaysOutTheBlock) {
    Settings s;
    s.webAppUrl = "https://w.test/";
    s.apiBaseUrl = "https://a.test";
    s.lastLoginEmail = "e@x";
    s.extract.displayStyle = "Hidden";
    s.extract.includeMask = false;
    s.extract.useCurrentViewSettings = true;
    const std::string expect = Block(2, {"https://w.test/", "https://a.test", "e@x", "Hidden"},
                                     std::string("\x00\x01", 2));
    EXPECT_EQ(s.Serialize(), expect);
    EXPECT_EQ(s.Serialize().size(), 4u + 16 + 15 + 14 + 3 + 6 + 2);
}

TEST(SettingsPrefs, DeserializeAcceptsOnlyACompleteVersionTwoBlock) {
    const std::string good = Block(2, {"https://w.test/", "https://a.test", "e@x", "Hidden"},
                                   std::string("\x00\x01", 2));
    struct Row {
        const char* name;
        std::string data;
        bool accepted;
    } rows[] = {
        {"complete", good, true},
        {"three extra bytes", good + "xyz", true},
        {"version 1",
         Block(1, {"https://w.test/", "https://a.test", "e@x", "Hidden"},
               std::string("\x00\x01", 2)),
         false},
        {"version 3", Block(3, {"a", "b", "c", "d"}, std::string("\x01\x01", 2)), false},
        {"ends after the fourth string",
         Block(2, {"https://w.test/", "https://a.test", "e@x", "Hidden"}, ""), false},
        {"one flag byte only", Block(2, {"a", "b", "c", "d"}, std::string("\x01", 1)), false},
        {"string length past the end", Le32(2) + Le32(0xFFFFFFFFu) + "abc", false},
        {"empty", "", false},
    };
    for (const auto& r : rows) {
        Settings s;
        s.webAppUrl = "keep";
        EXPECT_EQ(s.Deserialize(r.data.data(), r.data.size()), r.accepted) << r.name;
        if (r.accepted) {
            EXPECT_EQ(s.webAppUrl, "https://w.test/") << r.name;
            EXPECT_EQ(s.apiBaseUrl, "https://a.test");
            EXPECT_EQ(s.lastLoginEmail, "e@x");
            EXPECT_EQ(s.extract.displayStyle, "Hidden");
            EXPECT_FALSE(s.extract.includeMask);
            EXPECT_TRUE(s.extract.useCurrentViewSettings);
        } else {
            EXPECT_EQ(s.webAppUrl, "keep") << r.name;
            EXPECT_TRUE(s.extract.includeMask) << r.name;
        }
    }
    // Every truncation of the good block is refused.
    for (size_t n = 0; n < good.size(); ++n) {
        Settings s;
        EXPECT_FALSE(s.Deserialize(good.data(), n)) << n;
        EXPECT_EQ(s.webAppUrl, Settings().webAppUrl);
    }
    Settings s;
    EXPECT_FALSE(s.Deserialize(nullptr, 30));
}

TEST(SettingsPrefs, RoundTripAndFlagBytesOtherThanOne) {
    Settings a;
    a.lastLoginEmail = std::string("bin\0ary", 7);
    a.extract.includeMask = true;
    a.extract.useCurrentViewSettings = false;
    const std::string block = a.Serialize();
    Settings b;
    ASSERT_TRUE(b.Deserialize(block.data(), block.size(), 99));  // the host's version is not used
    EXPECT_EQ(b.lastLoginEmail, a.lastLoginEmail);
    EXPECT_TRUE(b.extract.includeMask);
    EXPECT_FALSE(b.extract.useCurrentViewSettings);

    const std::string flags7 = Block(2, {"", "", "", ""}, std::string("\x07\x00", 2));
    ASSERT_TRUE(b.Deserialize(flags7.data(), flags7.size()));
    EXPECT_TRUE(b.extract.includeMask);
    EXPECT_EQ(b.webAppUrl, "");  // the block's values are taken as they are
}

// ---- Token ----

TEST(SettingsToken, EveryChangeCountsAndReadersGetCopies) {
    Settings s;
    const UInt64 before = s.AuthTokenVersion();
    s.SetAuthToken("a");
    s.SetAuthToken("b");
    EXPECT_EQ(s.AuthToken(), "b");
    s.ClearAuthToken();
    EXPECT_EQ(s.AuthToken(), "");
    EXPECT_EQ(s.AuthTokenVersion(), before + 3);
}

TEST(SettingsToken, ReadFromOtherThreadsWhileTheMainThreadChangesIt) {
    Settings s;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            UInt64 last = 0;
            while (!stop.load()) {
                const std::string t = s.AuthToken();
                EXPECT_TRUE(t.empty() || t.starts_with("token-")) << t;
                const UInt64 v = s.AuthTokenVersion();
                EXPECT_GE(v, last);
                last = v;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        if (i % 3 == 0)
            s.ClearAuthToken();
        else
            s.SetAuthToken("token-" + std::to_string(i));
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(s.AuthTokenVersion(), 2000u);
}

TEST(SettingsEndpoint, IsPlainConcatenation) {
    Settings s;
    s.apiBaseUrl = "https://api.example.test/";
    EXPECT_EQ(s.ModelUploadEndpoint(), "https://api.example.test//models-uploadFromPlugin");
    s.apiBaseUrl = "http://127.0.0.1:4000";
    EXPECT_EQ(s.ModelUploadEndpoint(), "http://127.0.0.1:4000/models-uploadFromPlugin");
}

}  // namespace
