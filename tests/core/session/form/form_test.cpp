// The windows' form tables, each checked as a whole against what its views rely on: every name
// unique and every parent known before its children, every control inside its parent and clear
// of its siblings (at 96 dpi and scaled to the densities Windows offers), the keyboard order
// complete, the first baud rate one of the list.

#include "session/Form.h"
#include "session/MainForm.h"
#include "session/TerminalForm.h"

#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>

namespace vandrel {
namespace {

struct FormRow
{
    const char* name;
    const Form& (*form)();
};

void PrintTo(const FormRow& row, std::ostream* out)
{
    *out << row.name;
}

std::string describe(const FormRect& r)
{
    return "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
           "," + std::to_string(r.height) + "}";
}

bool overlap(const FormRect& a, const FormRect& b)
{
    return a.x < b.Right() && b.x < a.Right() && a.y < b.Bottom() && b.y < a.Bottom();
}

bool takesFocus(FormKind kind)
{
    switch (kind) {
    case FormKind::Button:
    case FormKind::CheckBox:
    case FormKind::RadioButton:
    case FormKind::LineEdit:
    case FormKind::ComboBox:
    case FormKind::Pane:
        return true;
    default:
        return false;
    }
}

// A control's rectangle in the window and its parent's, both at `dpi` (the client area for a
// control of the window). Scaled as a view scales them: from the window's corner, so that edges
// that meet at 96 dpi meet at every density.
FormRect scaled(const Form& form, const FormControl& control, int dpi)
{
    return ScaleToDpi(FormWindowRect(form, control), dpi);
}

FormRect parentArea(const Form& form, const FormControl& control, int dpi)
{
    if (control.parent.empty())
        return ScaleToDpi(FormRect{0, 0, form.width, form.height}, dpi);
    return scaled(form, form.At(control.parent), dpi);
}

class FormTable : public ::testing::TestWithParam<FormRow>
{
protected:
    const Form& form() const { return GetParam().form(); }
};

TEST_P(FormTable, NamesAreUniqueAndParentsComeFirst)
{
    std::set<std::string_view> seen;
    for (const FormControl& control : form().controls) {
        SCOPED_TRACE(std::string(control.name));
        EXPECT_FALSE(control.name.empty());
        if (!control.parent.empty()) {
            EXPECT_TRUE(seen.contains(control.parent)) << "parent " << control.parent;
        }
        EXPECT_TRUE(seen.insert(control.name).second) << "named twice";
        EXPECT_GT(control.rect.width, 0);
        EXPECT_GT(control.rect.height, 0);
        EXPECT_GT(control.font.pixelHeight, 0);
    }
}

TEST_P(FormTable, ControlsLieInsideTheirParentsAndClearOfTheirSiblings)
{
    const Form& f = form();
    for (const int dpi : {96, 120, 144, 168, 192, 288}) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        for (const FormControl& control : f.controls) {
            SCOPED_TRACE(std::string(control.name));
            const FormRect rect = scaled(f, control, dpi);
            const FormRect area = parentArea(f, control, dpi);
            if ((control.traits & kNeverSeen) == 0) {
                EXPECT_GE(rect.x, area.x) << describe(rect) << " in " << describe(area);
                EXPECT_GE(rect.y, area.y) << describe(rect) << " in " << describe(area);
                EXPECT_LE(rect.Right(), area.Right()) << describe(rect) << " in " << describe(area);
                EXPECT_LE(rect.Bottom(), area.Bottom())
                    << describe(rect) << " in " << describe(area);
            }
            for (const FormControl& other : f.controls) {
                if (&other == &control || other.parent != control.parent)
                    continue;
                const FormTraits meant = control.traits | other.traits;
                if ((meant & (kLiesOver | kNeverSeen)) != 0)
                    continue;
                EXPECT_FALSE(overlap(rect, scaled(f, other, dpi)))
                    << describe(rect) << " overlaps " << other.name << " "
                    << describe(scaled(f, other, dpi));
            }
        }
    }
}

TEST_P(FormTable, ScalingKeepsTheDesignsProportions)
{
    // At 1.5 times the density each rectangle is 1.5 times as large, give or take the pixel
    // that rounding the edges costs.
    const Form& f = form();
    for (const FormControl& control : f.controls) {
        SCOPED_TRACE(std::string(control.name));
        const FormRect design = FormWindowRect(f, control);
        const FormRect at144 = scaled(f, control, 144);
        EXPECT_EQ(scaled(f, control, 96), design);
        EXPECT_NEAR(at144.x, design.x * 1.5, 0.5);
        EXPECT_NEAR(at144.y, design.y * 1.5, 0.5);
        EXPECT_NEAR(at144.width, design.width * 1.5, 1.0);
        EXPECT_NEAR(at144.height, design.height * 1.5, 1.0);
    }
}

TEST_P(FormTable, TheKeyboardVisitsEveryControlThatTakesTheFocusOnce)
{
    const Form& f = form();
    std::set<std::string_view> order;
    for (const std::string_view name : f.tabOrder) {
        SCOPED_TRACE(std::string(name));
        const FormControl* control = f.Find(name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(takesFocus(control->kind));
        EXPECT_TRUE(order.insert(name).second) << "visited twice";
    }
    for (const FormControl& control : f.controls) {
        if (takesFocus(control.kind)) {
            EXPECT_TRUE(order.contains(control.name)) << control.name << " has no keyboard stop";
        }
    }
}

TEST_P(FormTable, TheFirstBaudRateIsOneOfTheList)
{
    const Form& f = form();
    ASSERT_FALSE(f.baudRates.empty());
    EXPECT_LT(f.firstBaud, f.baudRates.size());
    std::set<std::string_view> rates(f.baudRates.begin(), f.baudRates.end());
    EXPECT_EQ(rates.size(), f.baudRates.size());
}

INSTANTIATE_TEST_SUITE_P(Windows, FormTable,
                         ::testing::Values(FormRow{"Main", &MainForm},
                                           FormRow{"Terminal", &TerminalForm}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormGeometry, WindowRectanglesAndAnchorsFollowTheParents)
{
    // A control inside a group: its place in the window adds the group's corner; inside a group
    // that stretches with the window, a control held right moves with the window's right edge.
    struct Row
    {
        std::string_view name;
        FormRect window;
        FormAnchors anchors;
    };
    const Row rows[] = {
        {"ComGroup", {8, 0, 233, 73}, kAnchorLeftTop},
        {"ConnectButton", {128, 40, 73, 25}, kAnchorLeftTop},
        {"FileButton", {480, 16, 73, 25}, kAnchorTopRight},
        {"PathPanel", {256, 16, 217, 25}, kAnchorLeftTopRight},
        {"Button2", {464, 112, 89, 25}, kAnchorLeftTop},
        {"BootstrapStepLabel", {464, 96, 3, 13}, kAnchorTopRight},
        {"SyncLabel", {8, 466, 729, 17}, kAnchorLeft | kAnchorBottom},
        {"SentLabel", {0, 240, 185, 25}, kAnchorLeftTop},
        {"SentMemo", {0, 265, 185, 218}, kAnchorLeftTop | kAnchorBottom},
        {"ReceivedLabel", {189, 240, 375, 23}, kAnchorLeftTopRight},
        {"ReceivedMemo", {189, 263, 375, 220}, kAnchorAllSides},
        {"StatusBar", {0, 483, 564, 22}, kAnchorLeft | kAnchorRight | kAnchorBottom},
    };
    const Form& form = MainForm();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name));
        const FormControl& control = form.At(row.name);
        EXPECT_EQ(describe(FormWindowRect(form, control)), describe(row.window));
        EXPECT_EQ(static_cast<int>(FormWindowAnchors(form, control)),
                  static_cast<int>(row.anchors));
    }
    EXPECT_THROW(form.At("NoSuchControl"), std::out_of_range);
}

} // namespace
} // namespace vandrel
