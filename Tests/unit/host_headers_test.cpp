// The host interface compiles as one seam, and its plain records keep the layout and defaults the
// add-on relies on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include "ACAPI_Environment.h"
#include "ACAPI_Model.h"
#include "ACAPI_View.h"
#include "DG.h"
#include "GSRoot.h"
#include "IO.h"
#include "JS.h"
#include "ModelerAPI.h"
#include "RS.h"

namespace {

// The change flags are the record's first and seventh bytes, and the four zoom doubles follow the
// first eight bytes.
static_assert(std::is_standard_layout_v<API_3DWindowInfo>);
static_assert(offsetof(API_3DWindowInfo, setWindowSize) == 0);
static_assert(offsetof(API_3DWindowInfo, hSize) == 2);
static_assert(offsetof(API_3DWindowInfo, vSize) == 4);
static_assert(offsetof(API_3DWindowInfo, setZoom) == 6);
static_assert(offsetof(API_3DWindowInfo, zoomScaleX) == 8);
static_assert(offsetof(API_3DWindowInfo, zoomDispY) == 8 + 3 * sizeof(double));
static_assert(std::is_same_v<decltype(API_3DWindowInfo::hSize), Int16>);

// The projection starts with its perspective flag; the camera carries six doubles and two
// 16-byte plan points, the values the view extractor copies.
static_assert(offsetof(API_3DProjectionInfo, isPersp) == 0);
static_assert(sizeof(API_Coord) == 16);
static_assert(std::is_same_v<decltype(API_PerspPars::viewCone), double> &&
              std::is_same_v<decltype(API_PerspPars::targetZ), double> &&
              std::is_same_v<decltype(API_PerspPars::pos), API_Coord> &&
              std::is_same_v<decltype(API_PerspPars::target), API_Coord>);

static_assert(APIFType_PNGFile == 16 && APIFType_BMPFile == 17 && APIFType_JPEGFile == 19);
static_assert(APIColorDepth_MiC == 8);
static_assert(APIEngine_Vectorial == 0 && APIEngine_OpenGL == 1);
static_assert(APIRendSet_ImageID == 1);
static_assert(std::is_same_v<decltype(API_RendImage::hSize), Int16>);
static_assert(std::is_same_v<decltype(API_RendImage::partialRect.top), Int16>);

static_assert(DG::ModelessBase::TopMost == -32768);
static_assert(std::is_base_of_v<DG::ModelessBase, DG::Palette>);
static_assert(std::is_base_of_v<DG::Panel, DG::ModelessBase>);
static_assert(std::is_base_of_v<DG::Item, DG::Browser>);
static_assert(std::is_base_of_v<DG::BrowserBase, DG::Browser>);
static_assert(std::is_base_of_v<JavascriptEngine, DG::BrowserBase>);
static_assert(std::is_abstract_v<JavascriptEngine>);
static_assert(
    std::is_same_v<JS::Function::Callback, std::function<GS::Ref<JS::Base>(GS::Ref<JS::Base>)>>);
static_assert(std::is_base_of_v<JS::Base, JS::Value> && std::is_base_of_v<JS::Base, JS::Object> &&
              std::is_base_of_v<JS::Base, JS::Function>);
static_assert(!std::is_copy_constructible_v<DG::Palette>);

// The palette's shape: it derives from the palette and both observers and overrides every hook.
// Declared only; nothing of it is instantiated.
class ProbePalette : public DG::Palette, public DG::PanelObserver, public DG::ItemObserver {
public:
    using DG::Palette::Palette;
    ~ProbePalette() override;
    void PanelResized(const DG::PanelResizeEvent&) override;
    void PanelCloseRequested(const DG::PanelCloseRequestEvent&, bool*) override;
    void PanelWheelTracked(const DG::PanelWheelTrackEvent&, bool*) override;
    void ItemDoubleClicked(const DG::ItemDoubleClickEvent&, bool*) override;
    void ItemWheelTrackEntered(const DG::ItemWheelTrackEvent&, bool*) override;
    void ItemWheelTracked(const DG::ItemWheelTrackEvent&, bool*) override;
    void ItemWheelTrackExited(const DG::ItemWheelTrackEvent&, bool*) override;
    void ItemMouseDown(const DG::ItemMouseDownEvent&, bool*) override;
    void ItemMouseUp(const DG::ItemMouseUpEvent&, bool*) override;
};

class ProbeBrowser : public DG::Browser {
public:
    using DG::Browser::Browser;
    ~ProbeBrowser() override;
    void OnLoadingStateChange(const DG::BrowserLoadingStateChangeArg&) override;
};

// The vtable slot of a virtual member function under the Itanium C++ ABI (g++ and clang on
// Linux and macOS): the pointer's first word is one plus the slot's byte offset.
template <class F>
std::ptrdiff_t SlotOf(F member) {
    struct Repr {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } r;
    static_assert(sizeof(F) == sizeof(Repr));
    std::memcpy(&r, &member, sizeof r);
    return (r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(HostHeaders, ViewRecordsStartCleared) {
    const API_3DWindowInfo w{};
    EXPECT_FALSE(w.setWindowSize);
    EXPECT_FALSE(w.setZoom);
    EXPECT_EQ(w.hSize, 0);
    EXPECT_EQ(w.vSize, 0);
    EXPECT_EQ(w.zoomScaleX, 0.0);
    EXPECT_EQ(w.zoomDispY, 0.0);

    const API_3DProjectionInfo p{};
    EXPECT_FALSE(p.isPersp);
    EXPECT_EQ(p.u.persp.viewCone, 0.0);
    EXPECT_EQ(p.camGuid, API_Guid{});

    const API_3DStyle s{};
    EXPECT_EQ(s.engineId, APIEngine_Vectorial);
    EXPECT_EQ(s.name[0], u'\0');
    EXPECT_EQ(s.shadCont, APIShadContours_Off);

    const API_FileSavePars fsp{};
    EXPECT_EQ(fsp.file, nullptr);
    const API_SavePars_Picture pict{};
    EXPECT_FALSE(pict.dithered || pict.view2D || pict.crop || pict.keepSelectionHighlight);

    const API_RendImage r{};
    EXPECT_EQ(r.hSize, 0);
    EXPECT_EQ(r.scaleType, 0);
    EXPECT_EQ(r.bkgPictFile, nullptr);
    EXPECT_EQ(r.bkgSkyRGB.f_red, 0.0);
}

TEST(HostHeaders, ZoomFieldsTravelWithTheirRecord) {
    API_3DWindowInfo a{};
    a.zoomScaleX = a.zoomScaleY = 1.0;
    API_3DWindowInfo b = a;
    b.setWindowSize = b.setZoom = true;
    EXPECT_EQ(b.zoomScaleX, 1.0);
    b.zoomDispX = -800.0;
    EXPECT_EQ(a.zoomDispX, 0.0);
}

TEST(HostHeaders, ArraysAndAttributeRecords) {
    GS::Array<API_Guid> list{API_Guid{}};
    list.Push(GS::StringToGuid("{B8E5B0B0-1C2D-4E5F-9A7B-0C1D2E3F4A5B}"));
    EXPECT_EQ(list.GetSize(), 2u);
    EXPECT_EQ(list[1].time_low, 0xB8E5B0B0u);
    EXPECT_THROW(list[2], std::out_of_range);
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());

    const API_Attribute a;
    EXPECT_EQ(a.header.typeID, API_ZombieAttrID);
    EXPECT_FALSE(a.header.index.IsPositive());
    EXPECT_EQ(a.header.uniStringNamePtr, nullptr);
    EXPECT_EQ(ACAPI_CreateAttributeIndex(7).ToInt32_Deprecated(), 7);
    EXPECT_EQ(API_ElemType(API_WallID), API_WallID);
    EXPECT_NE(API_ElemType(API_WallID), API_ElemType(API_SlabID));
}

TEST(HostHeaders, HighlightTableMapsElementsToColours) {
    GS::HashTable<API_Guid, API_RGBAColor> table;
    const API_Guid g = GS::StringToGuid("{B8E5B0B0-1C2D-4E5F-9A7B-0C1D2E3F4A5B}");
    EXPECT_TRUE(table.Add(g, API_RGBAColor{1.0, 1.0, 1.0, 1.0}));
    EXPECT_FALSE(table.Add(g, API_RGBAColor{0.0, 0.0, 0.0, 1.0}));
    ASSERT_NE(table.GetPtr(g), nullptr);
    EXPECT_EQ(table.GetPtr(g)->f_alpha, 1.0);
}

TEST(HostHeaders, EventsCarryWhatTheObserversRead) {
    DG::Item* item = reinterpret_cast<DG::Item*>(std::uintptr_t{0x10});
    const DG::PanelResizeEvent resize(nullptr, 40, -12);
    EXPECT_EQ(resize.GetHorizontalChange(), 40);
    EXPECT_EQ(resize.GetVerticalChange(), -12);

    const DG::PanelWheelTrackEvent wheel(nullptr, item, 0, -120, true);
    EXPECT_EQ(wheel.GetItem(), item);
    EXPECT_EQ(wheel.GetYTrackValue(), -120);
    EXPECT_TRUE(wheel.IsCommandPressed());

    const DG::ItemWheelTrackEvent itemWheel(item, 0, 240, false);
    EXPECT_EQ(itemWheel.GetSource(), item);
    EXPECT_EQ(itemWheel.GetYTrackValue(), 240);
    EXPECT_FALSE(itemWheel.IsCommandPressed());

    EXPECT_EQ(DG::ItemMouseDownEvent(item).GetSource(), item);
    EXPECT_FALSE(DG::BrowserLoadingStateChangeArg{}.isLoading);
}

TEST(HostHeaders, ObserverHooksKeepTheirSlotOrder) {
    const std::ptrdiff_t panel[] = {SlotOf(&DG::PanelObserver::PanelResized),
                                    SlotOf(&DG::PanelObserver::PanelCloseRequested),
                                    SlotOf(&DG::PanelObserver::PanelWheelTracked)};
    const std::ptrdiff_t item[] = {SlotOf(&DG::ItemObserver::ItemDoubleClicked),
                                   SlotOf(&DG::ItemObserver::ItemWheelTrackEntered),
                                   SlotOf(&DG::ItemObserver::ItemWheelTracked),
                                   SlotOf(&DG::ItemObserver::ItemWheelTrackExited),
                                   SlotOf(&DG::ItemObserver::ItemMouseDown),
                                   SlotOf(&DG::ItemObserver::ItemMouseUp)};
    // Two destructor slots come first, then the hooks one after another.
    for (size_t i = 0; i < std::size(panel); ++i) EXPECT_EQ(panel[i], 2 + std::ptrdiff_t(i));
    for (size_t i = 0; i < std::size(item); ++i) EXPECT_EQ(item[i], 2 + std::ptrdiff_t(i));
}

}  // namespace
