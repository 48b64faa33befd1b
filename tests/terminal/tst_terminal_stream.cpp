#include "FakePlatform.h"
#include "Pty.h"
#include "TestConfig.h"
#include "terminal/HexUnit.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace vandrel;

namespace {

constexpr unsigned kPort = 5;
// What 115200 baud carries: more than one 255-byte read per 25 ms tick, so every tick of the
// terminal's link collects a chunk.
constexpr int kBytesPerSecond = 11520;
constexpr int kStreamMs = 3000;

// A device streaming without pause: writes `bytes` into the pseudo-terminal at
// kBytesPerSecond from a thread of its own.
class PacedWriter
{
public:
    PacedWriter(podsim::Pty& pty, std::string bytes)
        : bytes_(std::move(bytes)), thread_([this, &pty] { run(pty); })
    {}
    // Ends the stream early if it still runs. The port goes on reading meanwhile, so that a
    // write waiting for room in the pseudo-terminal can finish.
    ~PacedWriter()
    {
        stop_ = true;
        while (!done_)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        thread_.join();
    }

    PacedWriter(const PacedWriter&) = delete;
    PacedWriter& operator=(const PacedWriter&) = delete;

    bool Done() const { return done_; }

private:
    void run(podsim::Pty& pty)
    {
        using namespace std::chrono;
        const auto start = steady_clock::now();
        std::size_t written = 0;
        while (written < bytes_.size() && !stop_) {
            const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
            const std::size_t due = std::min<std::size_t>(
                bytes_.size(), std::size_t(elapsed.count()) * kBytesPerSecond / 1000);
            pty.Write(std::string_view(bytes_).substr(written, due - written));
            written = due;
            std::this_thread::sleep_for(milliseconds(5));
        }
        done_ = true;
    }

    const std::string bytes_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The history as 8-bit hex shows `bytes`, with no line breaks.
QString hexOf(const std::string& bytes)
{
    QString hex;
    hex.reserve(qsizetype(bytes.size()) * 3);
    for (const char c : bytes) {
        hex += QStringLiteral("%1 ").arg(unsigned(static_cast<unsigned char>(c)), 2, 16,
                                         QLatin1Char('0'));
    }
    return hex.toUpper();
}

} // namespace

class TerminalStreamTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void continuousStreamShowsWhileItFlows();
};

void TerminalStreamTest::continuousStreamShowsWhileItFlows()
{
    test::FakePlatform platform;
    test::TestConfig config;
    podsim::Pty pty;
    QVERIFY2(pty.IsOpen(), pty.ErrorText().c_str());
    config.MapPort(kPort, pty.SlavePath());

    std::size_t largestDelivery = 0; // in bytes; declared first, as the form's link writes it
    THexForm form;
    QCOMPARE(form.FormatIndex(), 1); // 8-bit hex: every byte shows, one delivery per line
    form.BaudCombo->setCurrentText(QStringLiteral("115200"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Every delivery of the link passes through here on its way to the window.
    form.TerminalLink.OnLine = [&largestDelivery,
                                show = form.TerminalLink.OnLine](const std::string& text) {
        largestDelivery = std::max(largestDelivery, text.size());
        show(text);
    };
    form.ConnectButton->click();
    QVERIFY(form.Connected);

    // Bytes of every value, in no pattern that a lost or repeated piece could hide in.
    std::mt19937 random(20260115);
    std::string stream(std::size_t(kBytesPerSecond) * kStreamMs / 1000, '\0');
    for (char& c : stream)
        c = static_cast<char>(random() & 0xFF);

    QTextDocument& history = *form.MainRich->document();
    bool shownWhileStreaming = false;
    {
        PacedWriter device(pty, stream);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const bool streaming = !device.Done();
                if (!history.isEmpty()) {
                    shownWhileStreaming = streaming;
                    return true;
                }
                return !streaming;
            },
            kStreamMs + 10000));
        QVERIFY(QTest::qWaitFor([&] { return device.Done(); }, kStreamMs + 10000));
    }
    QVERIFY2(shownWhileStreaming, "nothing was shown until the stream stopped");

    // Nothing lost, nothing shown twice, in order.
    const QString expected = hexOf(stream);
    QVERIFY(QTest::qWaitFor(
        [&] { return history.characterCount() >= expected.size() + history.blockCount(); }, 10000));
    // All the stream is shown by now; let the history show whatever else it was given, so that
    // a piece delivered twice shows in the comparison.
    QTRY_VERIFY(!form.MainRich->HasPendingText());
    QString shown = form.MainRich->toPlainText();
    shown.remove(QLatin1Char('\n'));
    QCOMPARE(shown.size(), expected.size());
    const auto differ = std::mismatch(shown.cbegin(), shown.cend(), expected.cbegin());
    QVERIFY2(differ.first == shown.cend(),
             qPrintable(QStringLiteral("the history differs from byte %1 on")
                            .arg((differ.first - shown.cbegin()) / 3)));

    // What waits undelivered stays small however long the stream runs: no delivery holds more
    // than a second of the stream (on an idle machine about a tenth of one). Without delivery
    // during the stream it all came in one piece.
    QVERIFY2(largestDelivery <= std::size_t(kBytesPerSecond),
             qPrintable(QStringLiteral("%1 bytes delivered at once").arg(largestDelivery)));
}

QTEST_MAIN(TerminalStreamTest)
#include "tst_terminal_stream.moc"
