/*
 * Builds small imitations of sysfs and /dev in a temporary folder and checks what ListSerialPorts
 * reports when it is pointed at those two roots. FakeSystem does the building: terminals, the USB
 * attributes above them and the by-id links are written as plain folders, files and symbolic
 * links, so the results do not depend on the machine's own ports. Each test makes a FakeSystem of
 * its own, checks that its folder exists, fills it and then compares the returned list. What must
 * be left out of the list is tested as much as what must be in it.
 */
#include "platform/SerialPorts.h"

#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>

using namespace vandrel;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// A system's device trees in a folder of their own: sys/ laid out as the kernel shows its
// terminals (class/tty/NAME leading into devices/, NAME/device leading to the hardware), and
// dev/ with its nodes and the serial/by-id links.
class FakeSystem
{
public:
    FakeSystem() : root_(fs::path(dir_.path().toStdString())) {}

    // Ask this before adding anything: if the temporary folder could not be made, its path is
    // empty and the trees would be written relative to the working directory.
    bool IsValid() const { return dir_.isValid(); }
    // This is just the path; the folder appears with the first thing added below it.
    std::string Sys() const { return (root_ / "sys").string(); }
    std::string Dev() const { return (root_ / "dev").string(); }
    std::string DevPath(const std::string& name) const { return (root_ / "dev" / name).string(); }

    // A terminal NAME whose sysfs folder is devices/PARENT/tty/NAME; `hardware` (relative to
    // devices/) is where its device link leads, none for a virtual terminal.
    void AddTerminal(const std::string& name, const std::string& parent,
                     const std::optional<std::string>& hardware,
                     const std::map<std::string, std::string>& attributes = {})
    {
        // With parent "virtual" and name "tty0" this is sys/devices/virtual/tty/tty0.
        const fs::path folder = root_ / "sys/devices" / parent / "tty" / name;
        fs::create_directories(folder);
        for (const auto& [file, value] : attributes)
            Write(folder / file, value);
        // A link's target is read from the folder that holds the link, hence fs::relative against
        // `folder`. For ttyACM0, whose hardware is its parent folder, the link becomes "../..".
        if (hardware) {
            fs::create_directories(root_ / "sys/devices" / *hardware);
            fs::create_directory_symlink(fs::relative(root_ / "sys/devices" / *hardware, folder),
                                         folder / "device");
        }
        fs::create_directories(root_ / "sys/class/tty");
        // For tty0 the link reads "../../devices/virtual/tty/tty0". Adding the same name a second
        // time throws, because the link is already there.
        fs::create_directory_symlink(fs::relative(folder, root_ / "sys/class/tty"),
                                     root_ / "sys/class/tty" / name);
        // An empty ordinary file takes the node's place, so a listing that insisted on a character
        // device would find nothing here.
        Write(root_ / "dev" / name, "");
    }

    // Existing folders are accepted, so attributes may be added before or after the terminals
    // below them. Values are written as given: callers supply the line end that sysfs puts behind
    // a value.
    void AddAttributes(const std::string& device, const std::map<std::string, std::string>& values)
    {
        const fs::path folder = root_ / "sys/devices" / device;
        fs::create_directories(folder);
        for (const auto& [file, value] : values)
            Write(folder / file, value);
    }

    // From dev/serial/by-id, two steps up is dev/, so "../../ttyUSB0" reaches dev/ttyUSB0. The
    // target is not checked, which lets a test make a link that leads nowhere.
    void AddById(const std::string& link, const std::string& target)
    {
        const fs::path folder = root_ / "dev/serial/by-id";
        fs::create_directories(folder);
        fs::create_symlink("../../" + target, folder / link);
    }

    // Makes missing parent folders, which is how dev/ comes into being, and replaces a file that
    // is already there.
    static void Write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

private:
    // Must stay declared before root_: members are built in this order, and root_ is made from
    // this folder's path. Its destructor removes the whole tree.
    QTemporaryDir dir_;
    fs::path root_;
};

// Relative to sys/devices; the devices plugged into the hub are made by appending to it, as in
// "/1-2".
const std::string kHub = "pci0000:00/0000:00:14.0/usb1";

} // namespace

class SerialPortsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void realPortsAreListedWithWhatTheirHardwareSays();
    void nothingToListIsEmpty();
};

void SerialPortsTest::realPortsAreListedWithWhatTheirHardwareSays()
{
    FakeSystem system;
    QVERIFY(system.IsValid());

    // The root hub has USB ids of its own: a port takes those of its nearest USB device.
    system.AddAttributes(kHub, {{"idVendor", "1d6b\n"}, {"idProduct", "0002\n"}});
    // An FTDI adapter: ttyUSB0 hangs below the usb-serial port of its interface.
    system.AddAttributes(kHub + "/1-2", {{"idVendor", "0403\n"},
                                         {"idProduct", "6001\n"},
                                         {"manufacturer", "FTDI\n"},
                                         {"product", "FT232R USB UART\n"},
                                         {"serial", "A10K5B3J\n"}});
    // The device link ends two folders below the one with the ids: up from ttyUSB0 to 1-2:1.0,
    // which has none, then to 1-2. A search that went on to usb1 would report the hub's ids.
    system.AddTerminal("ttyUSB0", kHub + "/1-2/1-2:1.0/ttyUSB0", kHub + "/1-2/1-2:1.0/ttyUSB0");
    // A CDC ACM device without a serial number: its terminal hangs below the interface.
    system.AddAttributes(kHub + "/1-3", {{"idVendor", "2341\n"},
                                         {"idProduct", "0043\n"},
                                         {"manufacturer", "Arduino (www.arduino.cc)\n"},
                                         {"product", "Arduino Uno\n"}});
    system.AddTerminal("ttyACM0", kHub + "/1-3/1-3:1.0", kHub + "/1-3/1-3:1.0");
    // A UART on the mainboard, and names the 8250 driver reserves without a UART behind them.
    system.AddTerminal("ttyS0", "pnp0/00:05/00:05:0/00:05:0.0", "pnp0/00:05/00:05:0/00:05:0.0",
                       {{"type", "4\n"}});
    // This one has a device link just like ttyS0, so the link alone cannot decide; the type of 0
    // is what keeps it off the list.
    system.AddTerminal("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1",
                       "platform/serial8250/serial8250:0/serial8250:0.1", {{"type", "0\n"}});
    system.AddTerminal("ttyS2", "platform/serial8250/serial8250:0/serial8250:0.2",
                       "platform/serial8250/serial8250:0/serial8250:0.2", {{"type", "0\n"}});
    // Terminals without hardware.
    system.AddTerminal("tty0", "virtual", std::nullopt);
    system.AddTerminal("ptmx", "virtual", std::nullopt);

    system.AddById("usb-FTDI_FT232R_USB_UART_A10K5B3J-if00-port0", "ttyUSB0");
    system.AddById("usb-Arduino__www.arduino.cc__Arduino_Uno-if00", "ttyACM0");
    // No terminal ttyUSB9 was added, so this link dangles. It must neither add a port nor stop the
    // listing.
    system.AddById("usb-gone-if00", "ttyUSB9");

    const std::vector<SerialPortInfo> ports = ListSerialPorts(system.Sys(), system.Dev());
    // Seven terminals were added and three are ports. A failed comparison leaves the test here,
    // before the indexing below could run past the end.
    QCOMPARE(ports.size(), std::size_t(3));

    // The ports come ordered by name, ttyACM0, ttyS0, ttyUSB0, and not in the order they were
    // added.
    const SerialPortInfo& acm = ports[0];
    QCOMPARE(acm.device, system.DevPath("ttyACM0"));
    QCOMPARE(acm.description, "Arduino Uno"s);
    QCOMPARE(acm.manufacturer, "Arduino (www.arduino.cc)"s);
    // No serial file was written for this device; a missing text is empty, whereas a missing id,
    // as for the UART below, is nullopt.
    QCOMPARE(acm.serialNumber, ""s);
    // The file's text is read as hexadecimal with its line end dropped: "2341\n" gives 0x2341, not
    // decimal 2341.
    QCOMPARE(acm.vendorId, std::optional<std::uint16_t>(0x2341));
    QCOMPARE(acm.productId, std::optional<std::uint16_t>(0x0043));
    // The path of the link itself is expected, not the node it leads to.
    QCOMPARE(acm.byIdLinks, std::vector{system.DevPath(
                                "serial/by-id/usb-Arduino__www.arduino.cc__Arduino_Uno-if00")});

    const SerialPortInfo& uart = ports[1];
    QCOMPARE(uart.device, system.DevPath("ttyS0"));
    QCOMPARE(uart.description, ""s);
    QCOMPARE(uart.vendorId, std::nullopt);
    QCOMPARE(uart.productId, std::nullopt);
    QVERIFY(uart.byIdLinks.empty());

    const SerialPortInfo& ftdi = ports[2];
    QCOMPARE(ftdi.device, system.DevPath("ttyUSB0"));
    QCOMPARE(ftdi.description, "FT232R USB UART"s);
    QCOMPARE(ftdi.manufacturer, "FTDI"s);
    QCOMPARE(ftdi.serialNumber, "A10K5B3J"s);
    QCOMPARE(ftdi.vendorId, std::optional<std::uint16_t>(0x0403));
    QCOMPARE(ftdi.productId, std::optional<std::uint16_t>(0x6001));
    QCOMPARE(ftdi.byIdLinks, std::vector{system.DevPath(
                                 "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K5B3J-if00-port0")});
}

void SerialPortsTest::nothingToListIsEmpty()
{
    FakeSystem system;
    QVERIFY(system.IsValid());
    // Neither sys/ nor dev/ exists yet at this point: absent folders must give an empty list and
    // not an error.
    QVERIFY(ListSerialPorts(system.Sys(), system.Dev()).empty());
    system.AddTerminal("tty1", "virtual", std::nullopt);
    system.AddTerminal("ttyS3", "platform/serial8250/serial8250:0/serial8250:0.3",
                       "platform/serial8250/serial8250:0/serial8250:0.3", {{"type", "0\n"}});
    // Now both trees exist, but they hold just a virtual terminal and a reserved name.
    QVERIFY(ListSerialPorts(system.Sys(), system.Dev()).empty());
}

// The class is declared in a source file, so the output of moc has to be included behind it for
// the slots and the meta-object to be found.
QTEST_GUILESS_MAIN(SerialPortsTest)
#include "tst_serialports.moc"
