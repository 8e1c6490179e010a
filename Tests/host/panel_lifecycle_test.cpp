// The palette's life in the host: shown and hidden by its menu item, the close box and the host's
// palette messages, resized, released at quit; what the host sees of it is the truth.
#include "PanelFixture.h"

namespace {

using paneltest::RecordedPanelTest;
using Vantagefield::WebAppPalette;
namespace panels = vfsim::panels;

TEST_F(RecordedPanelTest, MenuItemCreatesShowsAndHidesTheSamePalette) {
    ASSERT_FALSE(WebAppPalette::HasInstance());
    ClickPanelItem();
    ASSERT_TRUE(WebAppPalette::HasInstance());
    const WebAppPalette* first = &Palette();
    EXPECT_TRUE(Visible());
    EXPECT_TRUE(Checked(32500, 1));
    EXPECT_TRUE(host().KeepInMemory());
    const auto info = panels::List().at(0);
    EXPECT_EQ(info.dialog, 32500);
    EXPECT_TRUE(info.zoomingDisabled);
    EXPECT_TRUE(info.processingEvents);
    EXPECT_EQ(Engine().loads, std::vector<std::string>{paneltest::kWebApp});
    EXPECT_EQ(CountLog("WebAppPalette: window.vantagefield bridge registered"), 1u);
    EXPECT_EQ(CountLog("WebAppPalette: CEF debug port=0"), 1u);

    ClickPanelItem();
    EXPECT_FALSE(Visible());
    EXPECT_FALSE(Checked(32500, 1));
    ClickPanelItem();
    EXPECT_TRUE(Visible());
    EXPECT_EQ(&Palette(), first);
    EXPECT_EQ(Engine().loads.size(), 1u);  // showing again never reloads the page
}

TEST_F(RecordedPanelTest, CloseBoxHidesAcceptsAndKeepsThePalette) {
    ShowLoaded();
    const WebAppPalette* first = &Palette();
    ASSERT_TRUE(panels::CloseBox());
    EXPECT_FALSE(Visible());
    EXPECT_FALSE(Checked(32500, 1));
    ClickPanelItem();
    EXPECT_TRUE(Visible());
    EXPECT_EQ(&Palette(), first);
    EXPECT_TRUE(Palette().IsDocumentReady());
    EXPECT_EQ(Engine().loads.size(), 1u);
}

TEST_F(RecordedPanelTest, IsVisibleMessageAnswersForEachState) {
    struct Row {
        const char* state;
        int clicks;  // of the panel's menu item, from no palette
        bool answer;
    } rows[] = {{"no palette", 0, false}, {"hidden", 2, false}, {"visible", 1, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        host().SendProjectEvent(APINotify_Quit);
        for (int i = 0; i < r.clicks; ++i) ClickPanelItem();
        bool visible = !r.answer;
        EXPECT_EQ(panels::PaletteMessage(APIPalMsg_IsPaletteVisible, &visible), NoError);
        EXPECT_EQ(visible, r.answer);
    }
}

TEST_F(RecordedPanelTest, HostMessagesActOnThePalette) {
    // Without a palette, messages 1 to 5 do nothing; 6 creates and shows one.
    for (auto m : {APIPalMsg_ClosePalette, APIPalMsg_HidePalette_Begin, APIPalMsg_HidePalette_End,
                   APIPalMsg_DisableItems_Begin, APIPalMsg_DisableItems_End}) {
        EXPECT_EQ(panels::PaletteMessage(m, nullptr), NoError);
        EXPECT_FALSE(WebAppPalette::HasInstance()) << m;
    }
    EXPECT_EQ(panels::PaletteMessage(APIPalMsg_OpenPalette, nullptr), NoError);
    ASSERT_TRUE(WebAppPalette::HasInstance());
    EXPECT_TRUE(Visible());
    EXPECT_TRUE(Checked(32500, 1));

    struct Row {
        API_PaletteMessageID message;
        bool visible;
        bool itemsEnabled;
    } rows[] = {
        {.message = APIPalMsg_HidePalette_Begin, .visible = false, .itemsEnabled = true},
        {.message = APIPalMsg_HidePalette_End, .visible = true, .itemsEnabled = true},
        {.message = APIPalMsg_DisableItems_Begin, .visible = true, .itemsEnabled = false},
        {.message = APIPalMsg_DisableItems_End, .visible = true, .itemsEnabled = true},
        {.message = APIPalMsg_ClosePalette, .visible = false, .itemsEnabled = true},
        {.message = APIPalMsg_HidePalette_End, .visible = true, .itemsEnabled = true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(panels::PaletteMessage(r.message, nullptr), NoError);
        EXPECT_EQ(Visible(), r.visible);
        EXPECT_EQ(Checked(32500, 1), r.visible);
        EXPECT_EQ(panels::List().at(0).itemsEnabled, r.itemsEnabled);
    }
}

TEST_F(RecordedPanelTest, QuitReleasesThePaletteAndIsHarmlessWithoutOne) {
    host().SendProjectEvent(APINotify_Quit);
    EXPECT_FALSE(WebAppPalette::HasInstance());
    ShowLoaded();
    host().SendProjectEvent(APINotify_Quit);
    EXPECT_FALSE(WebAppPalette::HasInstance());
    EXPECT_EQ(panels::AliveObjects(), 0u);
    EXPECT_TRUE(host().Violations().empty());
}

TEST_F(RecordedPanelTest, CurrentStateOfAVisibleLoadedPageWithoutToken) {
    ClickPanelItem();
    const auto before = Palette().CurrentState();
    EXPECT_TRUE(before.visible);
    EXPECT_FALSE(before.documentReady);
    Engine().FireLoad(paneltest::kWebApp);
    const auto s = Palette().CurrentState();
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.documentReady);
    EXPECT_FALSE(s.hasAuthToken);
}

TEST_F(RecordedPanelTest, TheBrowserFillsThePaletteAtEverySize) {
    ClickPanelItem();
    for (auto [dw, dh] : {std::pair{120, -200}, std::pair{-300, 80}, std::pair{0, 0}}) {
        ASSERT_TRUE(panels::Resize(dw, dh));
        const auto info = panels::List().at(0);
        EXPECT_EQ(info.browser, info.client) << dw << "," << dh;
        EXPECT_EQ(Engine().viewWidth, info.client.width);
        EXPECT_EQ(Engine().viewHeight, info.client.height);
    }
}

}  // namespace
