// Where COM port numbers and drive letters lead: on Linux through the map file in the user's
// configuration folder, on Windows to the system's own ports and drives. Each test points the
// configuration variables at a temporary folder of its own.

#include "CaseNames.h"
#include "ScopedVariable.h"
#include "TempFolder.h"
#include "platform/DeviceMap.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace vandrel {
namespace {

using test::ScopedVariable;

// The result keeps the last separator, whichever of the two kinds it is. Without a separator a
// drive prefix such as P: is the folder part, and a bare file name gives an empty string.
TEST(DeviceMap, FolderPartEndsAtTheLastSeparator)
{
    EXPECT_EQ(DeviceMap::FolderPart("C:\\fw\\boot.hex"), "C:\\fw\\");
    EXPECT_EQ(DeviceMap::FolderPart("/srv/fw/boot.hex"), "/srv/fw/");
    EXPECT_EQ(DeviceMap::FolderPart("C:\\fw/boot.hex"), "C:\\fw/");
    EXPECT_EQ(DeviceMap::FolderPart("P:boot.hex"), "P:");
    EXPECT_EQ(DeviceMap::FolderPart("boot.hex"), "");
}

#ifndef _WIN32

// The map file as a person writes it, in a configuration folder of the test's own.
class PosixDeviceMap : public ::testing::Test
{
protected:
    void writeMap(const std::string& text) const
    {
        folder_.WriteFile("config/vandrel/devices.ini", text);
    }

    // Must stay the first member: the variables below take their values from its path, and as
    // members are destroyed in reverse order, their destructors run while the folder still exists.
    test::TempFolder folder_;
    ScopedVariable configHome_{"XDG_CONFIG_HOME", folder_.Path() + "/config"};
    ScopedVariable home_{"HOME", folder_.Path() + "/home"};
};

TEST_F(PosixDeviceMap, TheMapFileIsInTheConfigurationFolderByXdgRules)
{
    const std::string root = folder_.Path();
    EXPECT_EQ(DeviceMap::ConfigFilePath(), root + "/config/vandrel/devices.ini");
    {
        // With the variable unset, the path falls back to .config under HOME, which the fixture
        // also points into the temporary folder.
        ScopedVariable unset("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(DeviceMap::ConfigFilePath(), root + "/home/.config/vandrel/devices.ini");
    }
    {
        // An empty value counts as unset.
        ScopedVariable empty("XDG_CONFIG_HOME", "");
        EXPECT_EQ(DeviceMap::ConfigFilePath(), root + "/home/.config/vandrel/devices.ini");
    }
    {
        // Only an absolute path counts.
        ScopedVariable relative("XDG_CONFIG_HOME", "config");
        EXPECT_EQ(DeviceMap::ConfigFilePath(), root + "/home/.config/vandrel/devices.ini");
    }
}

TEST_F(PosixDeviceMap, OnlyPlainDecimalPortNumbersWithADeviceCount)
{
    // Four entries count: 1, 5, 255, and 8, whose surrounding blanks are dropped. A leading zero,
    // a sign, port 0, an empty device, a key that is not one number and an entry in another
    // section are all left out.
    writeMap("[ports]\n"
             "1=/dev/ttyACM0\n"
             "5=/dev/ttyUSB0\n"
             " 8 = /dev/ttyUSB1 \n"
             "255=/dev/ttyUSB2\n"
             "05=/dev/zero-led\n"
             "+6=/dev/signed\n"
             "-7=/dev/negative\n"
             "0=/dev/port-zero\n"
             "9=\n"
             "x=/dev/letter\n"
             "10 11=/dev/two-numbers\n"
             "[drives]\n"
             "2=/dev/not-a-port\n");
    const std::map<unsigned, std::string> expected = {
        {1, "/dev/ttyACM0"}, {5, "/dev/ttyUSB0"}, {8, "/dev/ttyUSB1"}, {255, "/dev/ttyUSB2"}};
    EXPECT_EQ(DeviceMap::MappedPorts(), expected);
}

// COM numbers end at 255: an entry beyond names a port that no connect can ask for.
TEST_F(PosixDeviceMap, PortNumbersOver255DoNotCount)
{
    writeMap("[ports]\n255=/dev/ttyUSB2\n256=/dev/over\n999=/dev/far-over\n1000=/dev/farther\n");
    EXPECT_EQ(DeviceMap::MappedPorts(), (std::map<unsigned, std::string>{{255, "/dev/ttyUSB2"}}));
}

TEST_F(PosixDeviceMap, APortWithoutAnEntryIsTtySOfTheNumberLessOne)
{
    // No map file at all.
    EXPECT_EQ(DeviceMap::DeviceForPort(1), "/dev/ttyS0");
    // 255 less one is 254: COM numbers start at 1, ttyS numbers at 0.
    EXPECT_EQ(DeviceMap::DeviceForPort(255), "/dev/ttyS254");
    EXPECT_EQ(DeviceMap::DeviceForPort(0), std::nullopt);

    // Only the first entry counts. Port 5 keeps ttyUSB0 although a 05 line follows, while 6
    // (signed key) and 7 (no device) fall back to ttyS5 and ttyS6. Port 0 has no device even when
    // the file lists it.
    writeMap("[ports]\n5=/dev/ttyUSB0\n05=/dev/zero-led\n+6=/dev/signed\n7=\n0=/dev/port-zero\n");
    EXPECT_EQ(DeviceMap::DeviceForPort(5), "/dev/ttyUSB0");
    EXPECT_EQ(DeviceMap::DeviceForPort(6), "/dev/ttyS5");
    EXPECT_EQ(DeviceMap::DeviceForPort(7), "/dev/ttyS6");
    EXPECT_EQ(DeviceMap::DeviceForPort(0), std::nullopt);
}

TEST_F(PosixDeviceMap, EveryLookUpReadsTheFileAgain)
{
    writeMap("[ports]\n5=/dev/ttyUSB0\n[drives]\nP=/srv/one\n");
    EXPECT_EQ(DeviceMap::DeviceForPort(5), "/dev/ttyUSB0");
    EXPECT_EQ(DeviceMap::TranslatePath("P:\\a.hex"), "/srv/one/a.hex");

    // Overwrites the first map with no reload call in between, so a cached copy would still answer
    // ttyUSB0 and /srv/one below.
    writeMap("[ports]\n5=/dev/ttyUSB1\n[drives]\nP=/srv/two\n");
    EXPECT_EQ(DeviceMap::DeviceForPort(5), "/dev/ttyUSB1");
    EXPECT_EQ(DeviceMap::MappedPorts(), (std::map<unsigned, std::string>{{5, "/dev/ttyUSB1"}}));
    EXPECT_EQ(DeviceMap::TranslatePath("P:\\a.hex"), "/srv/two/a.hex");
}

// One path and its expected translation, where nullopt means that the path names a drive without a
// folder. PrintTo lets GoogleTest show a row by its name.
struct DriveRow
{
    const char* name;
    std::string path;
    std::optional<std::string> translated;
    friend void PrintTo(const DriveRow& row, std::ostream* os) { *os << row.name; }
};

class PosixDrivePaths : public PosixDeviceMap, public ::testing::WithParamInterface<DriveRow>
{};

// Runs once for each row below, against the same map. A drive path becomes the folder, one slash
// and the rest with its backslashes turned: P:\fw\boot.hex gives /srv/fw, then /fw/boot.hex. A
// path without a drive letter comes back unchanged, backslashes included.
TEST_P(PosixDrivePaths, LeadIntoTheDrivesFolder)
{
    writeMap("[drives]\n"
             "P=/srv/fw\n"
             "q=/srv/lower\n"
             "R=/srv/slashes//\n"
             "S=/\n"
             "E=\n");
    EXPECT_EQ(DeviceMap::TranslatePath(GetParam().path), GetParam().translated);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PosixDrivePaths,
    ::testing::Values(
        DriveRow{"backslashes", "P:\\fw\\boot.hex", "/srv/fw/fw/boot.hex"},
        DriveRow{"forward slashes", "P:/fw/boot.hex", "/srv/fw/fw/boot.hex"},
        DriveRow{"lower-case letter in the path", "p:\\boot.hex", "/srv/fw/boot.hex"},
        DriveRow{"lower-case letter in the map", "Q:\\boot.hex", "/srv/lower/boot.hex"},
        DriveRow{"lower-case letter in both", "q:\\boot.hex", "/srv/lower/boot.hex"},
        DriveRow{"trailing slashes on the folder", "R:\\boot.hex", "/srv/slashes/boot.hex"},
        DriveRow{"the root as the folder", "S:\\boot.hex", "/boot.hex"},
        DriveRow{"nothing after the colon", "P:", "/srv/fw/"},
        DriveRow{"no separator after the colon", "P:boot.hex", "/srv/fw/boot.hex"},
        DriveRow{"a drive without an entry", "Z:\\boot.hex", std::nullopt},
        DriveRow{"a drive with an empty entry", "E:\\boot.hex", std::nullopt},
        DriveRow{"an absolute path is used as it is", "/srv/fw/boot.hex", "/srv/fw/boot.hex"},
        DriveRow{"a relative path is used as it is", "fw\\boot.hex", "fw\\boot.hex"},
        DriveRow{"a digit is no drive letter", "1:\\boot.hex", "1:\\boot.hex"}),
    test::RowName());

// A drive has no default to fall back on, unlike a port, which becomes a ttyS device when the map
// file is absent.
TEST_F(PosixDeviceMap, WithoutAMapFileNoDriveExists)
{
    EXPECT_EQ(DeviceMap::TranslatePath("P:\\boot.hex"), std::nullopt);
    EXPECT_EQ(DeviceMap::TranslatePath("/srv/boot.hex"), "/srv/boot.hex");
}

#else

// On Windows ports and drives are the system's own: a map file, even where the Linux build
// would look for one, changes nothing.
class Win32DeviceMap : public ::testing::Test
{
protected:
    test::TempFolder folder_;
    ScopedVariable appData_{"APPDATA", folder_.Path()};
};

TEST_F(Win32DeviceMap, PortsAreComPortsAndPathsAreAsGiven)
{
    EXPECT_EQ(DeviceMap::ConfigFilePath(), folder_.Path() + "\\vandrel\\devices.ini");
    // Both entries would change the answers below if they counted: port 5 would be COM9, and P:
    // would lead to C:\fw.
    folder_.WriteFile("vandrel/devices.ini", "[ports]\r\n5=COM9\r\n[drives]\r\nP=C:\\fw\r\n");

    EXPECT_EQ(DeviceMap::DeviceForPort(5), "COM5");
    EXPECT_EQ(DeviceMap::DeviceForPort(1), "COM1");
    EXPECT_EQ(DeviceMap::DeviceForPort(255), "COM255");
    EXPECT_EQ(DeviceMap::DeviceForPort(0), std::nullopt);
    EXPECT_TRUE(DeviceMap::MappedPorts().empty());

    // Covers drive letters in both cases, a bare drive, a network share and a plain name; slashes
    // are not turned either.
    for (const std::string path :
         {"P:\\fw\\boot.hex", "p:/fw/boot.hex", "Z:", "\\\\server\\share\\boot.hex", "boot.hex"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(DeviceMap::TranslatePath(path), path);
    }
}

// A serial port server has no COM number of its own on Windows: the map file gives it one, and
// only that, while every other entry still leaves the system's COM ports alone.
TEST_F(Win32DeviceMap, TheMapFileGivesServersTheirComNumbers)
{
    // The scheme may be in capitals, as port 8 shows. The key 09 has a leading zero, so its server
    // is ignored and port 9 stays COM9.
    folder_.WriteFile("vandrel/devices.ini", "[ports]\r\n5=COM9\r\n7=rfc2217://10.0.0.2:7005\r\n"
                                             "8=TCP://bench:2001\r\n09=tcp://ignored:1\r\n");

    EXPECT_EQ(DeviceMap::DeviceForPort(5), "COM5");
    EXPECT_EQ(DeviceMap::DeviceForPort(7), "rfc2217://10.0.0.2:7005");
    EXPECT_EQ(DeviceMap::DeviceForPort(8), "TCP://bench:2001");
    EXPECT_EQ(DeviceMap::DeviceForPort(9), "COM9");
    // Lists the server entries alone; port 5, mapped to a plain COM port, is absent.
    EXPECT_EQ(
        DeviceMap::MappedPorts(),
        (std::map<unsigned, std::string>{{7, "rfc2217://10.0.0.2:7005"}, {8, "TCP://bench:2001"}}));
    EXPECT_EQ(DeviceMap::DescribePort(7),
              "COM7 is rfc2217://10.0.0.2:7005, from " + DeviceMap::ConfigFilePath());
    // A port that the map file does not give to a server has no description.
    EXPECT_EQ(DeviceMap::DescribePort(5), "");
}

#endif

} // namespace
} // namespace vandrel
