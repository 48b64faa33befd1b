#include "platform/SerialDevice.h"

#include <QFileInfo>
#include <set>

namespace vandrel {

namespace {

// Devices held by this process. The system lock that the serial port takes keeps other
// programs out; this keeps the program's own two windows from sharing a port too.
std::set<std::string>& claimedDevices()
{
    static std::set<std::string> devices;
    return devices;
}

std::string canonical(const std::string& path)
{
    const QString resolved = QFileInfo(QString::fromLocal8Bit(path)).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved.toLocal8Bit().toStdString();
}

QSerialPort::Parity toQt(SerialFrame::Parity parity)
{
    return parity == SerialFrame::Parity::Even ? QSerialPort::EvenParity : QSerialPort::NoParity;
}

QSerialPort::DataBits toQtDataBits(int bits)
{
    switch (bits) {
    case 5:
        return QSerialPort::Data5;
    case 6:
        return QSerialPort::Data6;
    case 7:
        return QSerialPort::Data7;
    default:
        return QSerialPort::Data8;
    }
}

bool isFatal(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
           error == QSerialPort::WriteError;
}

} // namespace

SerialDevice::SerialDevice(QObject* parent) : QObject(parent)
{
    connect(&port_, &QSerialPort::readyRead, this, &SerialDevice::noteArrival);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialDevice::onError);
}

SerialDevice::~SerialDevice()
{
    Close();
}

bool SerialDevice::Open(const std::string& path)
{
    Close();
    path_ = path;
    error_ = {};
    failed_ = false;

    const std::string key = canonical(path);
    if (claimedDevices().count(key) != 0) {
        error_ = PortError::Of(PortError::Cause::Busy, path);
        return false;
    }

    port_.setPortName(QString::fromLocal8Bit(path));
    deviceSettings_.Take(path);
    const bool opened = port_.open(QIODevice::ReadWrite);
    deviceSettings_.Release();
    if (!opened) {
        error_ = PortError::FromOpen(port_, path);
        port_.clearError();
        return false;
    }
    // Opening applied Qt's defaults to everything; give the device its own settings back.
    deviceSettings_.Restore(port_.handle());
    claimedDevices().insert(key);
    claimedPath_ = key;
    sinceLastByte_.start();
    bufferedAtLastCheck_ = 0;
    return true;
}

void SerialDevice::Close()
{
    if (port_.isOpen())
        port_.close();
    port_.clearError();
    releaseClaim();
    salvaged_.clear();
    failed_ = false;
    bufferedAtLastCheck_ = 0;
}

void SerialDevice::releaseClaim()
{
    if (!claimedPath_.empty()) {
        claimedDevices().erase(claimedPath_);
        claimedPath_.clear();
    }
}

bool SerialDevice::IsOpen() const
{
    return port_.isOpen() || failed_;
}

void SerialDevice::ApplyFrame(const SerialFrame& frame)
{
    frame_ = frame;
    if (!port_.isOpen())
        return;
    port_.setBaudRate(frame.baudRate);
    port_.setDataBits(toQtDataBits(frame.dataBits));
    port_.setParity(toQt(frame.parity));
    port_.setStopBits(frame.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    // Setting the parity also resets parity checking.
    deviceSettings_.Restore(port_.handle());
    // A refused setting leaves the device as it was; that is not a failure of the link.
    if (!isFatal(port_.error()))
        port_.clearError();
}

void SerialDevice::Write(std::string_view bytes)
{
    if (!port_.isOpen() || bytes.empty())
        return;
    port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Hand the bytes to the driver now rather than at the next pass of the event loop, so that
    // the wire sees them at the moment the protocol sends them.
    port_.flush();
}

std::uint32_t SerialDevice::WriteAndWait(std::string_view bytes)
{
    if (!port_.isOpen())
        return 0;
    const qint64 accepted = port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (accepted <= 0)
        return 0;
    // A write that cannot drain (a peer that never reads, flow control held off) must not
    // freeze the window for good: give up after a generous allowance for the line speed.
    const qint64 wireMs = accepted * 10 * 1000 / std::max<qint64>(frame_.baudRate, 1);
    const qint64 allowanceMs = 2000 + 2 * wireMs;
    QElapsedTimer waited;
    waited.start();
    while (port_.isOpen() && port_.bytesToWrite() > 0 && waited.elapsed() < allowanceMs) {
        if (!port_.waitForBytesWritten(static_cast<int>(allowanceMs - waited.elapsed())))
            break;
    }
    if (!port_.isOpen())
        return 0;
    return static_cast<std::uint32_t>(accepted - port_.bytesToWrite());
}

std::optional<std::string> SerialDevice::TakeCompletedChunk()
{
    if (!salvaged_.empty()) {
        const std::size_t size = std::min<std::size_t>(salvaged_.size(), kMaxChunk);
        std::string chunk = salvaged_.substr(0, size);
        salvaged_.erase(0, size);
        return chunk;
    }
    if (!port_.isOpen() || failed_)
        return std::nullopt;
    // Pull in whatever the driver holds already, so that a byte that has arrived but whose
    // notification is still queued counts as arrived now and keeps its read open.
    port_.waitForReadyRead(0);
    noteArrival();

    const qint64 buffered = port_.bytesAvailable();
    if (buffered == 0)
        return std::nullopt;
    if (buffered < kMaxChunk && sinceLastByte_.elapsed() < kQuietMs)
        return std::nullopt;

    const QByteArray chunk = port_.read(std::min<qint64>(buffered, kMaxChunk));
    bufferedAtLastCheck_ = port_.bytesAvailable();
    return chunk.toStdString();
}

void SerialDevice::noteArrival()
{
    const qint64 buffered = port_.bytesAvailable();
    if (buffered > bufferedAtLastCheck_)
        sinceLastByte_.restart();
    bufferedAtLastCheck_ = buffered;
}

void SerialDevice::onError(QSerialPort::SerialPortError error)
{
    if (!isFatal(error) || !port_.isOpen())
        return;
    // The device has gone (a USB adapter pulled, the other end of a pseudo-terminal closed).
    // Stop listening to it at once: a dead descriptor keeps signalling and would spin the CPU.
    // Whatever it delivered before failing stays readable for the link.
    failed_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!failed_ || !port_.isOpen())
                return;
            salvaged_ += port_.readAll().toStdString();
            port_.close();
        },
        Qt::QueuedConnection);
}

} // namespace vandrel
