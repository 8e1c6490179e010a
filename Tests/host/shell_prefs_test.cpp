// Settings and the host's preferences block: Save writes the block with version 2; Load applies
// only a block that the host hands over whole and that parses.
#include "ShellFixture.h"

namespace {

using namespace shelltest;
using Vantagefield::Settings;

// Checks both directions between the settings object and the preferences block that the host
// stores. The first test saves and compares the stored bytes with the serialized form; the second
// feeds Load a table of good, damaged and missing blocks. The table's block is built from a
// separate object and the shared one is reset before each row, so a loaded value can only come
// from the host and a refused block must leave the defaults.
class ShellPrefsTest : public ShellTest {};

// Copies by length, so zero bytes inside the block are kept.
std::vector<UChar> Bytes(const std::string& s) {
    return std::vector<UChar>(s.begin(), s.end());
}

TEST_F(ShellPrefsTest, SaveStoresTheSerializedBlockAsVersionTwo) {
    Settings& s = Settings::Get();
    s.webAppUrl = "https://w.test/";
    s.extract.displayStyle = "Shaded";
    s.extract.useCurrentViewSettings = false;
    ASSERT_TRUE(s.Save());
    Int32 version = 0;
    EXPECT_EQ(host().Preferences(&version), Bytes(s.Serialize()));
    EXPECT_EQ(version, 2);

    // Planned after the first save, so only the next one meets it; Save passes the refusal on as
    // false.
    host().PlanFault({"ACAPI_SetPreferences", APIERR_GENERAL, 1});
    EXPECT_FALSE(s.Save());
}

TEST_F(ShellPrefsTest, LoadAppliesOnlyACompleteBlock) {
    Settings source;
    source.webAppUrl = "https://prefs.test/";
    source.lastLoginEmail = "ann@example.com";
    source.extract.includeMask = false;
    const std::string good = source.Serialize();
    std::string version1 = good;
    // Replaces just the leading version byte, so the version is the only reason to refuse this
    // block.
    version1[0] = 1;

    struct Row {
        const char* name;
        bool hasBlock;
        std::string block;
        int faultOnCall;  // 0: none; 1: the size query fails; 2: the read fails
        bool loaded;
    } rows[] = {
        {"a complete block", true, good, 0, true},
        {"three bytes more", true, good + "abc", 0, true},
        {"no block stored", false, "", 0, false},
        {"an empty block", true, "", 0, false},
        {"format version 1", true, version1, 0, false},
        {"truncated after the fourth string", true, good.substr(0, good.size() - 2), 0, false},
        {"the size query fails", true, good, 1, false},
        {"the read fails", true, good, 2, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ResetSettings();
        // Drops the previous row's fault, which could otherwise hit this row's calls.
        host().ClearFaults();
        // No block and a block of zero bytes are different states of the host, and Load must
        // refuse both.
        if (r.hasBlock) {
            host().SetPreferences(2, Bytes(r.block));
        } else {
            host().ClearPreferences();
        }
        if (r.faultOnCall)
            host().PlanFault({"ACAPI_GetPreferences", APIERR_GENERAL, r.faultOnCall});
        EXPECT_EQ(Settings::Get().Load(), r.loaded);
        const Settings& s = Settings::Get();
        if (r.loaded) {
            EXPECT_EQ(s.webAppUrl, "https://prefs.test/");
            EXPECT_EQ(s.lastLoginEmail, "ann@example.com");
            EXPECT_FALSE(s.extract.includeMask);
        } else {
            EXPECT_EQ(s.webAppUrl, Settings().webAppUrl);
            EXPECT_EQ(s.lastLoginEmail, "");
            // The source block says false, so true shows that nothing of a refused block was
            // applied.
            EXPECT_TRUE(s.extract.includeMask);
        }
    }
}

}  // namespace
