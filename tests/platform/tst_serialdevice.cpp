#include "Pty.h"
#include "platform/PortError.h"
#include "platform/SerialDevice.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vandrel;
using namespace std::string_literals;

namespace {

constexpr int kWaitMs = 5000;

// Records every byte the tap is told about, with its direction, in the order it is told.
class TapRecorder : public WireTap
{
public:
    struct Event
    {
        char direction; // 'T' transmitted, 'R' received
        std::string bytes;
    };
    std::vector<Event> events;

    void Transmitted(std::string_view bytes) override
    {
        events.push_back({'T', std::string(bytes)});
    }
    void Received(std::string_view bytes) override { events.push_back({'R', std::string(bytes)}); }

    std::string All(char direction) const
    {
        std::string all;
        for (const Event& event : events) {
            if (event.direction == direction)
                all += event.bytes;
        }
        return all;
    }
};

// Waits until the device's descriptor is ready for `events`, or `timeoutMs` have passed. (The
// quiet time that completes a read is measured by the clock, not signalled: a read waits for
// it a millisecond at a time.)
void awaitDevice(const SerialDevice& device, short events, int timeoutMs = 1)
{
    pollfd watched = {static_cast<int>(device.ReadinessHandle()), events, 0};
    ::poll(&watched, watched.fd >= 0 ? 1 : 0, timeoutMs);
}

std::optional<std::string> nextChunk(SerialDevice& device)
{
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        if (std::optional<std::string> chunk = device.TakeCompletedChunk())
            return chunk;
        awaitDevice(device, POLLIN);
    }
    return std::nullopt;
}

// Text in which every position differs from its neighbours: a lost, doubled or reordered
// piece shows in a comparison.
std::string numberedText(std::size_t size)
{
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += std::to_string(i) + ",";
    text.resize(size);
    return text;
}

// The far side reads until it has `size` bytes, while the device writes what waits.
std::string drainInto(podsim::Pty& pty, SerialDevice& device, std::size_t size)
{
    std::string seen;
    const QDeadlineTimer deadline(kWaitMs);
    while (seen.size() < size && !deadline.hasExpired()) {
        seen += pty.ReadAvailable();
        device.ServiceIo();
        awaitDevice(device, POLLOUT);
    }
    return seen;
}

} // namespace

class SerialDeviceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void aSecondOpenIsRefusedAsBusy();
    void anotherProcessIsRefusedUntilTheHolderIsKilled();
    void anyRateIsSet_data();
    void anyRateIsSet();
    void aFullLineQueuesInsteadOfFailing();
    void writeAndWaitCountsOnlyWhatLeft();
    void readsAreAtMost255Bytes();
    void tapSeesEveryByteOnceAsItCrossesTheLine();
    void aVanishedDeviceHandsOverWhatItHad();
    void errorNumbersNameCauseAndDevice_data();
    void errorNumbersNameCauseAndDevice();

private:
    std::unique_ptr<podsim::Pty> pty_;
};

void SerialDeviceTest::init()
{
    pty_ = std::make_unique<podsim::Pty>();
    QVERIFY2(pty_->IsOpen(), pty_->ErrorText().c_str());
}

void SerialDeviceTest::cleanup()
{
    pty_.reset();
}

void SerialDeviceTest::aSecondOpenIsRefusedAsBusy()
{
    // The same device under another name (as /dev/serial/by-id gives it) is the same device.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string alias = folder.filePath(QStringLiteral("by-id-link")).toStdString();
    QCOMPARE(::symlink(pty_->SlavePath().c_str(), alias.c_str()), 0);

    SerialDevice first;
    QVERIFY(first.Open(pty_->SlavePath()));
    for (const std::string& path : {pty_->SlavePath(), alias}) {
        SerialDevice second;
        QVERIFY(!second.Open(path));
        QVERIFY(!second.IsOpen());
        QCOMPARE(second.Error().cause, PortError::Cause::Busy);
        QCOMPARE(second.Error().Text(), "Device or resource busy (" + path + ")");
    }

    // Closing hands the device back whole: the next open gets it.
    first.Close();
    SerialDevice third;
    QVERIFY2(third.Open(alias), third.Error().Text().c_str());
}

void SerialDeviceTest::anotherProcessIsRefusedUntilTheHolderIsKilled()
{
    const QString device = QString::fromStdString(pty_->SlavePath());
    {
        SerialDevice holder;
        QVERIFY(holder.Open(pty_->SlavePath()));
        QProcess second;
        second.start(QStringLiteral(SERIAL_HOLDER), {device});
        QVERIFY(second.waitForFinished(kWaitMs));
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(second.readAllStandardOutput(),
                 QByteArray("Device or resource busy (" + device.toUtf8() + ")\n"));
    }

    // A plain descriptor of our own, kept from before the other process takes the device.
    const int plain = ::open(pty_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(plain >= 0);
    const auto closePlain = qScopeGuard([plain] { ::close(plain); });

    QProcess holder;
    holder.start(QStringLiteral(SERIAL_HOLDER), {device});
    QVERIFY(holder.waitForReadyRead(kWaitMs));
    QCOMPARE(holder.readLine(), QByteArray("held\n"));
    SerialDevice refused;
    QVERIFY(!refused.Open(pty_->SlavePath()));
    QCOMPARE(refused.Error().cause, PortError::Cause::Busy);

    // Killed, it has no chance to let go itself; the system does, and no lock file is left.
    holder.kill();
    QVERIFY(holder.waitForFinished(kWaitMs));
    QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
    if (::geteuid() != 0) {
        // A terminal stays in exclusive use until its last close; here the pseudo-terminal's
        // own far side keeps it open, where a real port would now have been closed. Only a
        // user without root rights is kept out by that: end it as that close would.
        QCOMPARE(::ioctl(plain, TIOCNXCL), 0);
    }
    SerialDevice next;
    QVERIFY2(next.Open(pty_->SlavePath()), next.Error().Text().c_str());
}

void SerialDeviceTest::anyRateIsSet_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("stopBits");
    QTest::newRow("standard") << 9600 << 1;
    QTest::newRow("14400") << 14400 << 1;
    QTest::newRow("28800, two stop bits") << 28800 << 2;
    QTest::newRow("300") << 300 << 1;
    QTest::newRow("4000000") << 4000000 << 2;
    QTest::newRow("250000") << 250000 << 1;
}

void SerialDeviceTest::anyRateIsSet()
{
    QFETCH(int, rate);
    QFETCH(int, stopBits);

    SerialDevice device;
    QVERIFY(device.Open(pty_->SlavePath()));
    // From a rate of its own that only the extended interface can express.
    QVERIFY(podsim::SetSpeed(pty_->MasterFd(), 31250));
    const SerialFrame frame{rate, 8, SerialFrame::Parity::None, stopBits};
    device.ApplyFrame(frame);
    QCOMPARE(pty_->SlaveBaud(), long(rate));
    QCOMPARE((pty_->SlaveSettings().c_cflag & CSTOPB) != 0, stopBits == 2);
    QCOMPARE(device.Frame(), frame);
}

void SerialDeviceTest::aFullLineQueuesInsteadOfFailing()
{
    // Far more than a pseudo-terminal holds, in writes of several sizes, while the far side
    // reads nothing: what the system cannot take waits in the device.
    SerialDevice device;
    QVERIFY(device.Open(pty_->SlavePath()));
    const std::string text = numberedText(256 * 1024);
    for (std::size_t from = 0, size = 1; from < text.size(); from += size, size = size * 3 + 1)
        device.Write(std::string_view(text).substr(from, size));

    QVERIFY(!device.HasFailed());
    QVERIFY(device.WantsWritable());
    QVERIFY(device.BytesWritten() < text.size());
    // Exactly what the device counts has reached the far side.
    const std::string held = pty_->ReadAvailable();
    QCOMPARE(held.size(), std::size_t(device.BytesWritten()));

    const std::string rest = drainInto(*pty_, device, text.size() - held.size());
    QCOMPARE(held + rest, text);
    QVERIFY(!device.HasFailed());
    QVERIFY(!device.WantsWritable());
    QCOMPARE(device.BytesWritten(), std::uint64_t(text.size()));
}

void SerialDeviceTest::writeAndWaitCountsOnlyWhatLeft()
{
    SerialDevice device;
    QVERIFY(device.Open(pty_->SlavePath()));
    device.ApplyFrame({4000000, 8, SerialFrame::Parity::None, 1});
    QCOMPARE(device.WriteAndWait("AT\r"), 3u);
    QCOMPARE(pty_->ReadAvailable(), "AT\r"s);

    // A far side that never reads: the wait gives up, and the count is what the system took.
    const std::string text = numberedText(64 * 1024);
    const std::uint32_t written = device.WriteAndWait(text);
    QVERIFY(written < text.size());
    QCOMPARE(device.BytesWritten(), std::uint64_t(3 + written));
    QCOMPARE(pty_->ReadAvailable(), text.substr(0, written));
    // The rest is not dropped: it goes out as the line drains.
    QCOMPARE(drainInto(*pty_, device, text.size() - written), text.substr(written));
}

void SerialDeviceTest::readsAreAtMost255Bytes()
{
    SerialDevice device;
    QVERIFY(device.Open(pty_->SlavePath()));
    const std::string text = numberedText(600);
    pty_->Write(text);
    std::vector<std::string> chunks;
    for (std::size_t taken = 0; taken < text.size();) {
        const std::optional<std::string> chunk = nextChunk(device);
        QVERIFY(chunk);
        chunks.push_back(*chunk);
        taken += chunk->size();
    }
    QCOMPARE(chunks, (std::vector<std::string>{text.substr(0, 255), text.substr(255, 255),
                                               text.substr(510)}));
}

void SerialDeviceTest::tapSeesEveryByteOnceAsItCrossesTheLine()
{
    SerialDevice device;
    TapRecorder tap;
    device.SetTap(&tap);
    QVERIFY(device.Open(pty_->SlavePath()));

    device.Write("H\r");
    pty_->Write("hello\r\n");
    QCOMPARE(nextChunk(device), std::optional("hello\r\n"s));

    // Bytes that wait in the queue are told when they leave, not when they were given.
    const std::string text = numberedText(64 * 1024);
    device.Write(text);
    QCOMPARE(tap.All('T'), "H\r" + text.substr(0, device.BytesWritten() - 2));
    const std::size_t told = tap.events.size();
    const std::string held = pty_->ReadAvailable();
    QCOMPARE(held, tap.All('T'));
    QCOMPARE(drainInto(*pty_, device, text.size() + 2 - held.size()), text.substr(held.size() - 2));
    QVERIFY(tap.events.size() > told);
    pty_->Write("OK\r\n");
    QCOMPARE(nextChunk(device), std::optional("OK\r\n"s));

    // In wire order, each byte once: what went out before the first reply, the reply, the
    // rest of what went out, the second reply.
    std::vector<std::pair<char, std::string>> merged;
    for (const TapRecorder::Event& event : tap.events) {
        if (merged.empty() || merged.back().first != event.direction)
            merged.emplace_back(event.direction, "");
        merged.back().second += event.bytes;
    }
    QCOMPARE(merged, (std::vector<std::pair<char, std::string>>{
                         {'T', "H\r"}, {'R', "hello\r\n"}, {'T', text}, {'R', "OK\r\n"}}));
    QCOMPARE(device.BytesWritten(), std::uint64_t(text.size() + 2));

    device.SetTap(nullptr);
    device.Write("unseen");
    QCOMPARE(tap.All('T').size(), text.size() + 2);
}

void SerialDeviceTest::aVanishedDeviceHandsOverWhatItHad()
{
    SerialDevice device;
    QVERIFY(device.Open(pty_->SlavePath()));
    pty_->Write("last words");
    awaitDevice(device, POLLIN, kWaitMs);
    device.ServiceIo();
    // Gone before the read was complete: what it had is complete now.
    pty_->Close();
    QCOMPARE(device.TakeCompletedChunk(), std::optional("last words"s));
    QVERIFY(device.HasFailed());
    QVERIFY(device.IsOpen());
    // Nothing left to watch: a dead descriptor would wake its watcher without end.
    QCOMPARE(device.ReadinessHandle(), -1);
    QVERIFY(!device.WantsWritable());
    device.Write("into the void");
    QCOMPARE(device.BytesWritten(), std::uint64_t(0));
    QCOMPARE(device.WriteAndWait("x"), 0u);
    QCOMPARE(device.TakeCompletedChunk(), std::nullopt);

    device.Close();
    QVERIFY(!device.IsOpen());
    QVERIFY(!device.HasFailed());
}

void SerialDeviceTest::errorNumbersNameCauseAndDevice_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("deviceIsThere");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("reason");

    using C = PortError::Cause;
    QTest::newRow("missing") << ENOENT << false << int(C::Missing) << "No such file or directory";
    QTest::newRow("no such device") << ENODEV << true << int(C::Missing) << "No such device";
    QTest::newRow("locked") << EWOULDBLOCK << true << int(C::Busy) << "Device or resource busy";
    QTest::newRow("exclusive") << EBUSY << true << int(C::Busy) << "Device or resource busy";
    // A device the user could open that refuses all the same is held by someone else.
    QTest::newRow("refused but open to us")
        << EACCES << true << int(C::Busy) << "Device or resource busy";
    QTest::newRow("not ours") << EACCES << false << int(C::PermissionDenied) << "Permission denied";
    QTest::newRow("other") << EIO << true << int(C::Other) << "Input/output error";
}

void SerialDeviceTest::errorNumbersNameCauseAndDevice()
{
    QFETCH(int, error);
    QFETCH(bool, deviceIsThere);
    QFETCH(int, cause);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string device = folder.filePath(QStringLiteral("ttyX")).toStdString();
    if (deviceIsThere) {
        QFile file(QString::fromStdString(device));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const PortError port = PortError::FromSystemError(error, device);
    QCOMPARE(int(port.cause), cause);
    QCOMPARE(QString::fromStdString(port.Text()),
             reason + " (" + QString::fromStdString(device) + ")");
}

QTEST_GUILESS_MAIN(SerialDeviceTest)
#include "tst_serialdevice.moc"
