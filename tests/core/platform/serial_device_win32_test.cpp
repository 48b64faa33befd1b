// The Windows serial device, its errors and the Windows text files. What needs no peer runs
// always; the exchange with the Pod simulator runs when a COM port leads to one:
//
//   VANDREL_TEST_POD_PORT=COM5   a simulator started with --program-mode --mode per-byte
//                                --split-echo is on COM5 (under Wine: dosdevices/com5 is a
//                                link to its pseudo-terminal)
//   VANDREL_TEST_POD_VANISHES=1  besides, the simulator is ended once this program prints
//                                "waiting for the port to go" (see SimulatorPort.Vanishes)

#include "TestSupport.h"
#include "common/Errors.h"
#include "platform/PollEventLoop.h"
#include "platform/PortError.h"
#include "platform/SerialDevice.h"
#include "platform/SerialPorts.h"
#include "platform/TextFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

namespace vandrel {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// FormatMessage's own text for `code` as UTF-8, line end and full stop included.
std::string formatMessage(DWORD code)
{
    wchar_t text[1024] = {};
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, text, 1024, nullptr);
    char bytes[4096] = {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), bytes,
                                           sizeof bytes, nullptr, nullptr);
    return std::string(bytes, static_cast<std::size_t>(std::max(size, 0)));
}

// The system's texts are in the user's language, and Wine words them its own way: a reason is
// checked against what FormatMessage says here, which it must be but for the ending.
void expectSystemText(const std::string& reason, DWORD code)
{
    const std::string full = formatMessage(code);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.rfind(reason, 0), 0u) << reason << " / " << full;
    EXPECT_EQ(full.find_first_not_of(".\r\n ", reason.size()), std::string::npos)
        << reason << " / " << full;
}

TEST(SerialDeviceWin32, APortThatDoesNotExistIsMissingAndNamedAsGiven)
{
    for (const std::string name : {"COM250", "com250", "\\\\.\\COM250"}) {
        SCOPED_TRACE(name);
        SerialDevice device;
        EXPECT_FALSE(device.Open(name));
        EXPECT_FALSE(device.IsOpen());
        EXPECT_EQ(device.ReadinessHandle(), -1);
        EXPECT_EQ(device.Error().cause, PortError::Cause::Missing);
        EXPECT_EQ(device.Error().device, name);
        EXPECT_TRUE(endsWith(device.Error().Text(), " (" + name + ")")) << device.Error().Text();
        expectSystemText(device.Error().reason, ERROR_FILE_NOT_FOUND);
    }
}

TEST(SerialDeviceWin32, ADeviceThatIsNoSerialPortIsRefused)
{
    // NUL opens like any device; only the serial settings tell that it is no port.
    SerialDevice device;
    EXPECT_FALSE(device.Open("NUL"));
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(device.Error().IsError());
    EXPECT_TRUE(endsWith(device.Error().Text(), " (NUL)")) << device.Error().Text();
}

TEST(PortErrorWin32, SystemErrorsBecomeCausesWithTheSystemsText)
{
    // A code with the customer bit set: the system has no text for it.
    constexpr DWORD kUnknownCode = 0x2000ABCD;
    struct Case
    {
        DWORD code;
        PortError::Cause cause;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, PortError::Cause::Missing},
        {ERROR_PATH_NOT_FOUND, PortError::Cause::Missing},
        // A COM port that another program has open.
        {ERROR_ACCESS_DENIED, PortError::Cause::Busy},
        {ERROR_SHARING_VIOLATION, PortError::Cause::Busy},
        {ERROR_BROKEN_PIPE, PortError::Cause::Other},
        {ERROR_OPERATION_ABORTED, PortError::Cause::Other},
        {kUnknownCode, PortError::Cause::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const PortError error = PortError::FromSystemError(c.code, "COM7");
        EXPECT_EQ(error.cause, c.cause);
        EXPECT_EQ(error.device, "COM7");
        ASSERT_FALSE(error.reason.empty());
        // A part of a sentence: FormatMessage's line end and full stop are gone.
        for (const char end : {'.', '\r', '\n', ' '})
            EXPECT_NE(error.reason.back(), end) << error.reason;
        EXPECT_EQ(error.Text(), error.reason + " (COM7)");
        if (c.code != kUnknownCode) {
            expectSystemText(error.reason, c.code);
        }
    }
    // Where the system has no text, the number stands in for it.
    EXPECT_NE(PortError::FromSystemError(kUnknownCode, "COM7").reason.find("536914893"),
              std::string::npos);
}

TEST(PortErrorWin32, TheProgramsOwnFindingsAreWordedAsTheSystemWordsThem)
{
    EXPECT_EQ(PortError::Of(PortError::Cause::Missing, "COM3").reason,
              PortError::FromSystemError(ERROR_FILE_NOT_FOUND, "COM3").reason);
    EXPECT_EQ(PortError::Of(PortError::Cause::Busy, "COM3").reason,
              PortError::FromSystemError(ERROR_ACCESS_DENIED, "COM3").reason);
    // Windows has no device groups to join: the help lists ports and nothing about groups.
    const std::string help = PortError::Of(PortError::Cause::PermissionDenied, "COM3").Help();
    EXPECT_EQ(help.find("group"), std::string::npos) << help;
    EXPECT_TRUE(help.find("Serial ports on this computer:") != std::string::npos ||
                help.find("No serial ports were found") != std::string::npos)
        << help;
}

TEST(SerialPortsWin32, ListingWorksWhereTheDeviceManagerKnowsNoPort)
{
    // Under Wine the registry names ports that the device manager does not know: they are
    // listed all the same, with nothing but their names.
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_FALSE(ports[i].device.empty());
        EXPECT_TRUE(ports[i].byIdLinks.empty());
        if (i > 0) {
            EXPECT_NE(ports[i - 1].device, ports[i].device);
        }
    }
}

// A folder of its own for each test, removed afterwards.
class TextFileWin32 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::atomic<int> serial = 0;
        folder = fs::temp_directory_path() /
                 ("vandrel-textfile-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(++serial));
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::string Path(const std::string& name) const { return utf8(folder) + "\\" + name; }

    // A file of `size` zero bytes, made without writing them.
    void MakeFileOfSize(const std::string& name, std::uint64_t size) const
    {
        const HANDLE file = ::CreateFileW((folder / name).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(size);
        EXPECT_TRUE(::SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
        EXPECT_TRUE(::SetEndOfFile(file));
        ::CloseHandle(file);
    }

    fs::path folder;
};

TEST_F(TextFileWin32, AUtf8NameRoundTripsAndNamesTheFileInUnicode)
{
    // "Prüfung ▒ ß €.hex": bytes from 0x80 to 0xFF, and characters of no ANSI code page.
    const std::string name = "Pr\xC3\xBC\x66ung \xE2\x96\x92 \xC3\x9F \xE2\x82\xAC.hex";
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);

    SaveFileBytes(Path(name), bytes);
    EXPECT_EQ(ReadTextFile(Path(name)), bytes);
    EXPECT_TRUE(IsExistingFile(Path(name)));
    // The name on the disk is the UTF-16 of those characters, not the bytes read in a code page.
    EXPECT_TRUE(fs::is_regular_file(folder / L"Pr\u00FCfung \u2592 \u00DF \u20AC.hex"));
}

TEST_F(TextFileWin32, ANameThatIsNotUtf8IsRefusedNotGuessed)
{
    // "Prüfung" in Latin-1: decoded leniently it would name "Pr\uFFFDfung", another file.
    const std::string name = "Pr\xFC\x66ung.hex";
    try {
        SaveFileBytes(Path(name), "data");
        ADD_FAILURE() << "saved";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Message().rfind("Cannot create file \"" + Path(name) + "\". ", 0), 0u)
            << error.Message();
    }
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(IsExistingFile(Path(name)));
    EXPECT_THROW(ReadTextFile(Path(name)), FileError);
}

TEST_F(TextFileWin32, OnlyRegularFilesAreRead)
{
    for (const std::string& path : {std::string("NUL"), utf8(folder)}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(IsExistingFile(path));
        try {
            ReadTextFile(path);
            ADD_FAILURE() << "read";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Message(),
                      "Cannot read file \"" + path + "\". It is not a regular file");
        }
    }
}

TEST_F(TextFileWin32, AMissingFileOrFolderIsToldWithTheSystemsReason)
{
    const std::string missing = Path("absent.hex");
    EXPECT_FALSE(IsExistingFile(missing));
    try {
        ReadTextFile(missing);
        ADD_FAILURE() << "read";
    } catch (const FileError& error) {
        const std::string start = "Cannot open file \"" + missing + "\". ";
        ASSERT_EQ(error.Message().rfind(start, 0), 0u) << error.Message();
        expectSystemText(error.Message().substr(start.size()), ERROR_FILE_NOT_FOUND);
    }
    const std::string inMissingFolder = Path("absent\\new.hex");
    try {
        SaveFileBytes(inMissingFolder, "data");
        ADD_FAILURE() << "saved";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Message().rfind("Cannot create file \"" + inMissingFolder + "\". ", 0), 0u)
            << error.Message();
    }
}

TEST_F(TextFileWin32, TheSizeLimitHoldsToTheByte)
{
    MakeFileOfSize("longest.hex", kLongestTextFile);
    EXPECT_EQ(ReadTextFile(Path("longest.hex")).size(), kLongestTextFile);

    MakeFileOfSize("longer.hex", kLongestTextFile + 1);
    try {
        ReadTextFile(Path("longer.hex"));
        ADD_FAILURE() << "read";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Message(), "Cannot read file \"" + Path("longer.hex") +
                                       "\". It is longer than 16 MiB, far more than any "
                                       "firmware file");
    }
}

TEST_F(TextFileWin32, SavingReplacesWhatTheFileHeld)
{
    SaveFileBytes(Path("a.txt"), std::string(1000, 'x'));
    SaveFileBytes(Path("a.txt"), "short");
    EXPECT_EQ(ReadTextFile(Path("a.txt")), "short");
}

// The simulator's port, when one is given.
class SimulatorPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* port = std::getenv("VANDREL_TEST_POD_PORT");
        if (port == nullptr || *port == '\0')
            GTEST_SKIP() << "VANDREL_TEST_POD_PORT names no port with the simulator on it";
        ASSERT_TRUE(device.Open(port)) << device.Error().Text();
        device.ApplyFrame({9600, 7, SerialFrame::Parity::Even, 1});
        // The loop calls in as the read or the write completes, as the link's watch will.
        watch = loop.WatchReadable(device.ReadinessHandle(), [this] {
            ++wakeUps;
            Collect();
        });
        ASSERT_NE(watch, nullptr);
    }

    void Collect()
    {
        while (std::optional<std::string> chunk = device.TakeCompletedChunk())
            chunks.push_back(*chunk);
    }

    // Runs the loop until `count` chunks have come. A chunk that WriteAndWait took in while it
    // waited sets nothing off: it is collected before the loop waits, as the link's poll
    // timer collects it.
    bool AwaitChunks(std::size_t count)
    {
        return test::RunUntil(loop, [&] {
            Collect();
            return chunks.size() >= count || device.HasFailed();
        });
    }

    PollEventLoop loop;
    SerialDevice device;
    std::unique_ptr<EventWatch> watch;
    std::vector<std::string> chunks;
    int wakeUps = 0;
};

TEST_F(SimulatorPort, TheWakeUpReplyArrivesAsOneChunk)
{
    device.Write("|");
    ASSERT_TRUE(AwaitChunks(1));
    EXPECT_EQ(chunks, std::vector<std::string>{">\r\n"});
    EXPECT_EQ(device.BytesWritten(), 1u);
    EXPECT_EQ(device.QueuedBytes(), 0u);
    // The event is set only while a completion waits to be looked at: one for the write, one
    // for the reply, and not a pass more. An event left set after its completion was taken in
    // would call in at every pass of the loop.
    EXPECT_LE(wakeUps, 4);
}

TEST_F(SimulatorPort, AnEchoSentInTwoPartsIsOneChunk)
{
    // In per-byte mode every data byte is answered with its address, "0012" CR and then, a
    // millisecond later, LF: the driver's 5 ms read interval must keep the two together. A
    // loaded machine may delay the LF past the 5 ms, and then a cut is right; so every echo
    // must arrive, in order, and most of them whole. A read that completes as soon as bytes are
    // there would cut nearly every one.
    constexpr int kBytes = 32;
    const std::string record = ":20001200";
    device.Write(record);
    int whole = 0;
    std::string received;
    std::string expected;
    for (int i = 0; i < kBytes; ++i) {
        ASSERT_EQ(device.WriteAndWait("41"), 2u);
        char echo[8];
        std::snprintf(echo, sizeof echo, "%04X\r\n", 0x12 + i);
        expected += echo;
        chunks.clear();
        ASSERT_TRUE(test::RunUntil(loop, [&] {
            Collect();
            for (const std::string& chunk : chunks)
                received += chunk;
            whole += chunks == std::vector<std::string>{echo} ? 1 : 0;
            chunks.clear();
            return received.size() >= expected.size() || device.HasFailed();
        }));
        ASSERT_EQ(received, expected);
    }
    EXPECT_GE(whole, kBytes / 2);
    // The record's checksum ends it; the Pod answers that with nothing.
    device.WriteAndWait("00\r");
    EXPECT_EQ(device.BytesWritten(), record.size() + 2 * kBytes + 3);
}

TEST_F(SimulatorPort, Vanishes)
{
    const char* vanishes = std::getenv("VANDREL_TEST_POD_VANISHES");
    if (vanishes == nullptr || std::string(vanishes) != "1")
        GTEST_SKIP() << "VANDREL_TEST_POD_VANISHES is not 1";
    device.Write("|");
    ASSERT_TRUE(AwaitChunks(1));
    std::printf("waiting for the port to go\n");
    std::fflush(stdout);
    ASSERT_TRUE(test::RunUntil(loop, [&] { return device.HasFailed(); }));
    EXPECT_TRUE(device.IsOpen());
    EXPECT_EQ(device.ReadinessHandle(), -1);
    EXPECT_EQ(device.Error().cause, PortError::Cause::InputOutput);
    EXPECT_TRUE(endsWith(device.Error().Text(), " (" + device.Path() + ")"))
        << device.Error().Text();
    // Failed, it takes nothing more, and the loop is not woken for it any more.
    const int wakeUpsWhenFailed = wakeUps;
    device.Write("more");
    EXPECT_EQ(device.QueuedBytes(), 0u);
    loop.ProcessEvents(false);
    EXPECT_EQ(wakeUps, wakeUpsWhenFailed);
    device.Close();
    EXPECT_FALSE(device.IsOpen());
}

} // namespace
} // namespace vandrel
