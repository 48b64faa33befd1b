// A port's line settings beyond the frame, as the uploader's options and devices.ini give
// them: one text form for both, every mistake named.

#include "CaseNames.h"
#include "ScopedVariable.h"
#include "TempFolder.h"
#include "platform/DeviceMap.h"
#include "platform/LineSettings.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace vandrel {
namespace {

using Line = DirectionControl::Line;

// A row is either accepted or refused: with a value in parsed the error must stay empty and the
// error field is not looked at, while std::nullopt makes the test search the message for that
// field.
struct DirectionRow
{
    const char* name;
    std::string text;
    std::optional<DirectionControl> parsed;
    // A part of the error for a text that is refused.
    std::string error;
    friend void PrintTo(const DirectionRow& row, std::ostream* os) { *os << row.name; }
};

class Directions : public ::testing::TestWithParam<DirectionRow>
{};

TEST_P(Directions, ParseAsWrittenOrSayWhyNot)
{
    const DirectionRow& row = GetParam();
    // Starts empty, so the check for "" after a good text also shows that ParseDirection wrote no
    // message on success.
    std::string error;
    const std::optional<DirectionControl> parsed = ParseDirection(row.text, &error);
    EXPECT_EQ(parsed, row.parsed);
    if (row.parsed) {
        // The text form it is shown in reads back as the same settings.
        EXPECT_EQ(ParseDirection(DirectionText(*parsed), nullptr), parsed);
        EXPECT_EQ(error, "");
    } else {
        // Only a part is searched for, so the rest of the wording may change without touching the
        // rows.
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

// The numbers in DirectionControl are the delay before and then the delay after, whatever order
// the text has: rts:after=3:invert:before=2 becomes {Rts, true, 2, 3}. Both ends of the delay's
// range are held, as 1000 is accepted, 1001 and -1 are refused. The colon in "rts:" already opens
// an option, and an empty one is refused like an unknown one.
INSTANTIATE_TEST_SUITE_P(
    Texts, Directions,
    ::testing::Values(
        DirectionRow{"none", "none", DirectionControl{}, ""},
        DirectionRow{"rts", "rts", DirectionControl{Line::Rts, false, 0, 0}, ""},
        DirectionRow{"dtr inverted", "dtr:invert", DirectionControl{Line::Dtr, true, 0, 0}, ""},
        DirectionRow{"rts with delays in any order", "rts:after=3:invert:before=2",
                     DirectionControl{Line::Rts, true, 2, 3}, ""},
        DirectionRow{"kernel with the longest delay", "kernel:before=1000",
                     DirectionControl{Line::Kernel, false, 1000, 0}, ""},
        DirectionRow{"unknown line", "cts", std::nullopt, "\"cts\" is no direction control"},
        DirectionRow{"upper case", "RTS", std::nullopt, "is no direction control"},
        DirectionRow{"empty", "", std::nullopt, "is no direction control"},
        DirectionRow{"none with an option", "none:invert", std::nullopt, "takes no :invert"},
        DirectionRow{"unknown option", "rts:slow", std::nullopt, "\"slow\" in \"rts:slow\""},
        DirectionRow{"empty option", "rts:", std::nullopt, "is none of invert"},
        DirectionRow{"delay not a number", "rts:after=x", std::nullopt,
                     "\"after=x\" is not a delay"},
        DirectionRow{"negative delay", "rts:before=-1", std::nullopt, "from 0 to 1000"},
        DirectionRow{"delay too long", "rts:after=1001", std::nullopt, "from 0 to 1000"},
        DirectionRow{"delay twice", "rts:after=1:after=2", std::nullopt, "gives after twice"},
        DirectionRow{"invert twice", "dtr:invert:invert", std::nullopt, "gives invert twice"}),
    test::RowName{});

TEST(EchoSettings, AreOffOrSuppress)
{
    // The error pointer may be null for a caller that does not want the message.
    EXPECT_EQ(ParseEcho("off", nullptr), EchoMode::Off);
    EXPECT_EQ(ParseEcho("suppress", nullptr), EchoMode::Suppress);
    std::string error;
    EXPECT_EQ(ParseEcho("on", &error), std::nullopt);
    EXPECT_EQ(error, "\"on\" is no echo setting: off or suppress");
}

TEST(LineSettingsText, NamesOnlyWhatIsNotTheDefault)
{
    EXPECT_EQ(LineSettingsText({}), "");
    // The delay before is 0 and the line is not inverted, so neither is written; the echo is off,
    // so its part and the comma are left out as well.
    EXPECT_EQ(LineSettingsText({DirectionControl{Line::Rts, false, 0, 1}, EchoMode::Off}),
              "direction rts:after=1");
    EXPECT_EQ(LineSettingsText({DirectionControl{}, EchoMode::Suppress}), "echo suppress");
    EXPECT_EQ(LineSettingsText({DirectionControl{Line::Kernel, true, 0, 0}, EchoMode::Suppress}),
              "direction kernel:invert, echo suppress");
}

TEST(LineOverrides, ReplaceEachSettingOnItsOwn)
{
    // Neither setting is at its default, so one that AppliedTo lost or reset would show in the
    // comparisons.
    const LineSettings fromFile{DirectionControl{Line::Dtr, false, 5, 0}, EchoMode::Suppress};
    EXPECT_EQ(LineOverrides{}.AppliedTo(fromFile), fromFile);
    LineOverrides echoOff;
    // Off is also the default echo mode, yet here it must replace Suppress: an override that was
    // set to the default differs from one that was never set, which leaves the file's value as it
    // was.
    echoOff.echo = EchoMode::Off;
    EXPECT_EQ(echoOff.AppliedTo(fromFile),
              (LineSettings{DirectionControl{Line::Dtr, false, 5, 0}, EchoMode::Off}));
}

// devices.ini, on either system, in a configuration folder of the test's own.
class LineSettingsInMapFile : public ::testing::Test
{
protected:
    void writeMap(const std::string& text) const { folder_.WriteFile(kFile, text); }
    // Asks DeviceMap for the path instead of building it from kFile, so the expected messages
    // carry the same spelling of the path as the real ones on either system.
    std::string mapPath() const { return DeviceMap::ConfigFilePath(); }

    // Must stay declared before the variable below: members are initialized in order, and the
    // variable's value is taken from this folder's path. They are destroyed in reverse, so the
    // folder outlives the variable that points into it.
    test::TempFolder folder_;
#ifdef _WIN32
    static constexpr const char* kFile = "vandrel/devices.ini";
    test::ScopedVariable appData_{"APPDATA", folder_.Path()};
#else
    // The leading config/ matches the folder that XDG_CONFIG_HOME names below; change one and the
    // map file is no longer found.
    static constexpr const char* kFile = "config/vandrel/devices.ini";
    test::ScopedVariable configHome_{"XDG_CONFIG_HOME", folder_.Path() + "/config"};
#endif
};

TEST_F(LineSettingsInMapFile, ASectionPerComNumberHoldsItsSettings)
{
    // The section's number becomes the key in lines, and its prefix may be in either case: [COM5]
    // is read as 5 and [com7] as 7.
    writeMap("[ports]\n"
             "5=/dev/ttyUSB0\n"
             "[COM5]\n"
             "direction = rts:invert:after=2\n"
             "echo = suppress\n"
             "[com7]\n"
             "echo=suppress\n");
    const DeviceMap::MapFile map = DeviceMap::ReadMapFile();
    EXPECT_EQ(map.lines.at(5),
              (LineSettings{DirectionControl{Line::Rts, true, 0, 2}, EchoMode::Suppress}));
    // A section that gives only echo leaves the direction at its default.
    EXPECT_EQ(map.lines.at(7), (LineSettings{DirectionControl{}, EchoMode::Suppress}));
    // A port without a section has no entry at all, so at() would throw for it.
    EXPECT_EQ(map.lines.count(6), 0U);
    EXPECT_TRUE(map.lineErrors.empty());
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(map.warnings.empty()) << map.warnings.front();
}

TEST_F(LineSettingsInMapFile, ABadSettingIsThePortsErrorNamingTheFileAndLine)
{
    writeMap("[COM5]\n"
             "direction=rts:after=soon\n"
             "echo=loud\n"
             "[COM6]\n"
             "direcion=rts\n"
             "[COM8]\n"
             "echo=suppress\n"
             "[COM05]\n"
             "echo=suppress\n");
    const DeviceMap::MapFile map = DeviceMap::ReadMapFile();
    // The first problem of a port is its error; the other ports are as written.
    EXPECT_EQ(map.lineErrors.at(5),
              mapPath() + ", line 2: \"direction=rts:after=soon\": \"after=soon\" is not a "
                          "delay: after=MS with MS a whole number from 0 to 1000");
    // A key that is neither setting is the port's error and is not skipped, so a misspelling
    // cannot pass for a default.
    EXPECT_EQ(map.lineErrors.at(6),
              mapPath() + ", line 5: \"direcion=rts\": a port's settings are direction= and echo=");
    EXPECT_EQ(map.lineErrors.count(8), 0U);
    EXPECT_EQ(map.lines.at(8).echo, EchoMode::Suppress);
    // A section that names no COM number is ignored, with a warning, as other sections are.
    ASSERT_EQ(map.warnings.size(), 1U);
    // The leading zero is what sets this heading apart from [COM5]; the warning quotes it as
    // written. The ASSERT_EQ before it ends the test if there is no warning to look at.
    EXPECT_NE(map.warnings.front().find("line 8: \"[COM05]\" is ignored"), std::string::npos)
        << map.warnings.front();
}

} // namespace
} // namespace vandrel
