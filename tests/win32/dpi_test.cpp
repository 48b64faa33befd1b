// The main window on a screen of 144 dpi (Wine's LogPixels, set in this test's own prefix):
// every control at 1.5 times its 96-dpi rectangle, its font 1.5 times as high, nothing
// overlapping that does not at 96 dpi, the client area holding every control; and on
// WM_DPICHANGED (the window moved to a monitor of another density) the layout at that density;
// the terminal's controls and fonts scaled the same way.

#include "FakeServices.h"
#include "WindowTesting.h"
#include "win32/Win32MainWindow.h"
#include "win32/Win32TerminalWindow.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <richedit.h>
#include <string>

namespace vandrel::win32 {
namespace {

using test::ClientSize;
using test::FontOf;
using test::PlaceOf;
using test::Pump;
using W = Win32MainWindow;

std::string describe(const RECT& r)
{
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + "}";
}

bool overlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool isGroup(W::Id id)
{
    return id == W::kComGroup || id == W::kFileGroup || id == W::kBootstrapGroup ||
           id == W::kTransmissionGroup;
}

struct Shot
{
    SIZE client{};
    std::map<W::Id, RECT> places;
    std::map<W::Id, LONG> fontHeights;
};

class DpiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitControls();
        window = std::make_unique<Win32MainWindow>();
        ::ShowWindow(window->Handle(), SW_SHOWNORMAL);
        Pump();
    }

    // The panes shown, every control in sight. Wine's screen (768 pixels) is lower than the
    // design's full height at 144 dpi: the window takes a client area of 440 pixels at 96 dpi,
    // and so of 660 at 144 (the anchors place the lower controls from the bottom).
    void showDetails()
    {
        test::Click(window->Control(W::kBtnDetails));
        test::ResizeClient(window->Handle(), 846, 660);
    }

    Shot shot() const
    {
        Shot s;
        s.client = ClientSize(window->Handle());
        for (int id = W::kBtnDetails; id < W::kIdEnd; ++id) {
            const HWND control = window->Control(static_cast<W::Id>(id));
            s.places[static_cast<W::Id>(id)] = PlaceOf(control);
            s.fontHeights[static_cast<W::Id>(id)] = std::abs(FontOf(control).lfHeight);
        }
        return s;
    }

    // As the system tells a window that moved to a monitor of `dpi`, suggesting a client area
    // of that size where the window is.
    void moveToDpi(int dpi, int clientWidth, int clientHeight)
    {
        RECT suggested{};
        ::GetWindowRect(window->Handle(), &suggested);
        const SIZE client = ClientSize(window->Handle());
        suggested.right += clientWidth - client.cx;
        suggested.bottom += clientHeight - client.cy;
        ::SendMessageW(window->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                       reinterpret_cast<LPARAM>(&suggested));
        Pump();
    }

    vandrel::test::FakeServices services;
    std::unique_ptr<Win32MainWindow> window;
};

TEST_F(DpiTest, TheLayoutIsTheDesignsAtOneAndAHalfTimesItsSize)
{
    // The prefix's density is what the window sees; without it this test shows nothing.
    ASSERT_EQ(window->Dpi(), 144) << "the prefix's LogPixels did not reach the window";
    // Collapsed, as it opens: the client area reaches 3 pixels (2 at 96 dpi) below the details
    // button and holds the status bar, 1.5 times the 564 x 257 of 96 dpi.
    const SIZE collapsed = ClientSize(window->Handle());
    EXPECT_EQ(collapsed.cx, 846);
    EXPECT_EQ(collapsed.cy, 386);
    const RECT status = PlaceOf(window->Control(W::kStatusBar));
    EXPECT_EQ(status.bottom, collapsed.cy);
    EXPECT_EQ(status.top - PlaceOf(window->Control(W::kBtnDetails)).bottom, 3);

    showDetails();
    const Shot at144 = shot();
    // The same window at the design's density: the 96-dpi layout to compare with.
    moveToDpi(96, 564, 440);
    ASSERT_EQ(window->Dpi(), 96);
    const Shot at96 = shot();
    EXPECT_EQ(at96.client.cx, 564);
    EXPECT_EQ(at96.client.cy, 440);
    EXPECT_EQ(describe(at96.places.at(W::kStatusBar)), describe(Rect(0, 418, 564, 22)));
    EXPECT_EQ(describe(at96.places.at(W::kButton2)), describe(Rect(464, 112, 89, 25)));

    EXPECT_NEAR(at144.client.cx, at96.client.cx * 1.5, 1.0);
    EXPECT_NEAR(at144.client.cy, at96.client.cy * 1.5, 1.0);
    const RECT client144{0, 0, at144.client.cx, at144.client.cy};
    for (const auto& [id, design] : at96.places) {
        SCOPED_TRACE("control " + std::to_string(id) + " at 96 dpi " + describe(design));
        const RECT& place = at144.places.at(id);
        EXPECT_NEAR(place.left, design.left * 1.5, 1.0) << describe(place);
        EXPECT_NEAR(place.top, design.top * 1.5, 1.0) << describe(place);
        EXPECT_NEAR(place.right, design.right * 1.5, 1.0) << describe(place);
        // A closed combo box is as high as its font and items make it.
        if (id != W::kBaudCombo) {
            EXPECT_NEAR(place.bottom, design.bottom * 1.5, 1.0) << describe(place);
        }
        // The label the design keeps behind the panes runs beyond the window at any density.
        if (id != W::kSyncLabel) {
            EXPECT_TRUE(inside(place, client144)) << describe(place);
        }
        EXPECT_NEAR(at144.fontHeights.at(id), at96.fontHeights.at(id) * 1.5, 1.0);
    }
    // Nothing overlaps at 144 dpi that does not at 96, and what lies in a group at 96 dpi
    // lies in it at 144.
    for (const auto& [id, place] : at144.places) {
        for (const auto& [other, otherPlace] : at144.places) {
            if (other <= id)
                continue;
            SCOPED_TRACE(std::to_string(id) + " and " + std::to_string(other));
            const RECT& design = at96.places.at(id);
            const RECT& otherDesign = at96.places.at(other);
            if (isGroup(id) || isGroup(other)) {
                const bool wasInside = inside(design, otherDesign) || inside(otherDesign, design);
                EXPECT_EQ(inside(place, otherPlace) || inside(otherPlace, place), wasInside);
                continue;
            }
            if (!overlap(design, otherDesign)) {
                EXPECT_FALSE(overlap(place, otherPlace))
                    << describe(place) << " " << describe(otherPlace);
            }
        }
    }
}

TEST_F(DpiTest, MovingToAnotherDensityLaysTheWindowOutAgain)
{
    ASSERT_EQ(window->Dpi(), 144);
    showDetails();
    const Shot before = shot();
    const int width = before.client.cx;
    const int height = before.client.cy;
    moveToDpi(96, 564, 440);
    EXPECT_EQ(ClientSize(window->Handle()).cx, 564);
    EXPECT_EQ(ClientSize(window->Handle()).cy, 440);
    // The splitter's border follows the density.
    EXPECT_EQ(window->SentWidth(), W::kSentWidth);
    moveToDpi(144, width, height);
    const Shot after = shot();
    EXPECT_EQ(after.client.cx, before.client.cx);
    EXPECT_EQ(after.client.cy, before.client.cy);
    for (const auto& [id, place] : before.places) {
        SCOPED_TRACE(id);
        EXPECT_EQ(describe(after.places.at(id)), describe(place));
        EXPECT_EQ(after.fontHeights.at(id), before.fontHeights.at(id));
    }
}

TEST(TerminalDpi, ControlsAndFontsAreOneAndAHalfTimesTheDesigns)
{
    // Wine's screen is narrower than the terminal at 144 dpi, so the window may be cut to it:
    // each control is checked from the sides it is held to, which the client's width leaves
    // alone.
    vandrel::test::FakeServices services;
    InitControls();
    Win32TerminalWindow terminal;
    using T = Win32TerminalWindow;
    ASSERT_EQ(terminal.Dpi(), 144);
    const SIZE client = ClientSize(terminal.Handle());
    struct Row
    {
        T::Id id;
        RECT design;
        bool fromRight;
        bool fromBottom;
    };
    const Row rows[] = {
        {T::kLabel1, Rect(8, 8, 33, 21), false, false},
        {T::kLabel2, Rect(88, 8, 57, 21), false, false},
        {T::kPortEdit, Rect(40, 8, 33, 21), false, false},
        {T::kConnectButton, Rect(250, 8, 113, 21), false, false},
        {T::kButton1, Rect(892, 8, 105, 21), true, false},
        {T::kFormatRadios, Rect(564, 0, 321, 33), true, false},
        {T::kFormatRadio0, Rect(570, 11, 78, 17), true, false},
        {T::kLineEdit, Rect(8, 302, 990, 21), false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const RECT place = PlaceOf(terminal.Control(row.id));
        const int dx = row.fromRight ? client.cx - T::kClientWidth * 3 / 2 : 0;
        const int dy = row.fromBottom ? client.cy - (T::kClientHeight * 3 + 1) / 2 : 0;
        EXPECT_NEAR(place.left - dx, row.design.left * 1.5, 1.0) << describe(place);
        EXPECT_NEAR(place.top - dy, row.design.top * 1.5, 1.0) << describe(place);
        EXPECT_NEAR(place.bottom - dy, row.design.bottom * 1.5, 1.0) << describe(place);
        if (row.id != T::kLineEdit) {
            EXPECT_NEAR(place.right - place.left, (row.design.right - row.design.left) * 1.5, 1.0)
                << describe(place);
        }
    }
    // The rich edit keeps its font in twips, at the screen's density (this prefix's 144).
    const auto historyFontPixels = [&terminal] {
        CHARFORMAT2W format{};
        format.cbSize = sizeof format;
        ::SendMessageW(terminal.Control(T::kMainRich), EM_GETCHARFORMAT, SCF_DEFAULT,
                       reinterpret_cast<LPARAM>(&format));
        return static_cast<int>(std::lround(format.yHeight * 144 / 1440.0));
    };
    EXPECT_EQ(std::abs(FontOf(terminal.Control(T::kButton1)).lfHeight), 17);
    EXPECT_EQ(historyFontPixels(), 18);

    // Moved to a monitor of 96 dpi and back: the design's layout there, and this one again.
    const auto moveTo = [&terminal](int dpi, int width, int height) {
        RECT suggested{};
        ::GetWindowRect(terminal.Handle(), &suggested);
        const SIZE now = ClientSize(terminal.Handle());
        suggested.right += width - now.cx;
        suggested.bottom += height - now.cy;
        ::SendMessageW(terminal.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                       reinterpret_cast<LPARAM>(&suggested));
        Pump();
    };
    const RECT before = PlaceOf(terminal.Control(T::kButton1));
    moveTo(96, 900, 300);
    EXPECT_EQ(terminal.Dpi(), 96);
    EXPECT_EQ(describe(PlaceOf(terminal.Control(T::kConnectButton))),
              describe(Rect(250, 8, 113, 21)));
    EXPECT_EQ(std::abs(FontOf(terminal.Control(T::kButton1)).lfHeight), 11);
    EXPECT_EQ(historyFontPixels(), 12);
    moveTo(144, client.cx, client.cy);
    EXPECT_EQ(describe(PlaceOf(terminal.Control(T::kButton1))), describe(before));
    EXPECT_EQ(historyFontPixels(), 18);
}

} // namespace
} // namespace vandrel::win32
