#pragma once

#include "platform/PortError.h"
#include "platform/PortSettingsKeeper.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

struct SerialFrame
{
    enum class Parity
    {
        None,
        Even,
    };

    std::int32_t baudRate = 9600;
    int dataBits = 7;
    Parity parity = Parity::Even;
    int stopBits = 1;

    friend bool operator==(const SerialFrame&, const SerialFrame&) = default;
};

// One serial device opened exclusively, with the read behaviour the link is built on: a read
// takes at most 255 bytes and completes once 5 ms have passed without a further byte, or when
// its 255 bytes are there. Bytes that arrived less than 5 ms ago are not yet a chunk: a Pod
// echo such as "0012" CR LF must never be cut between the CR and the LF.
class SerialDevice : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxChunk = 255;
    static constexpr int kQuietMs = 5;

    explicit SerialDevice(QObject* parent = nullptr);
    ~SerialDevice() override;

    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens `path` for reading and writing, held by nobody else. On failure Error() names the
    // cause and the device, e.g. "No such file or directory (/dev/ttyS4)".
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const;
    // True once the device has reported a fatal error (it vanished, or reading or writing
    // failed). It then receives and sends nothing more; Close() releases it.
    bool HasFailed() const { return failed_; }
    const PortError& Error() const { return error_; }
    const std::string& Path() const { return path_; }

    // Applies the frame; a setting the device refuses is ignored, as the hardware would. The
    // frame is all that changes: flow control, parity checking, special characters and the
    // handshake lines stay as the device had them before Open (see PortSettingsKeeper).
    void ApplyFrame(const SerialFrame& frame);
    // The frame last given to the device (a pseudo-terminal cannot report its own).
    const SerialFrame& Frame() const { return frame_; }

    // Starts writing without waiting; consecutive writes reach the line in call order.
    void Write(std::string_view bytes);
    // Writes and waits until the bytes have left; returns the count written.
    std::uint32_t WriteAndWait(std::string_view bytes);

    // The next completed read, if there is one: up to 255 bytes that are followed by a pause
    // of 5 ms (or by more bytes when all 255 are there). Never blocks.
    std::optional<std::string> TakeCompletedChunk();

private:
    void noteArrival();
    void onError(QSerialPort::SerialPortError error);
    void releaseClaim();

    QSerialPort port_;
    PortSettingsKeeper deviceSettings_;
    // What the device had delivered when it failed: still owed to the reader.
    std::string salvaged_;
    QElapsedTimer sinceLastByte_;
    qint64 bufferedAtLastCheck_ = 0;
    SerialFrame frame_;
    std::string path_;
    std::string claimedPath_;
    PortError error_;
    bool failed_ = false;
};

} // namespace vandrel
