#include "ContextMenuClick.h"
#include "FakePlatform.h"
#include "Pty.h"
#include "TestConfig.h"
#include "session/TerminalText.h"
#include "terminal/HistoryView.h"
#include "terminal/TerminalWindow.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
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

// A device's log: numbered lines ending in CR LF, `size` bytes of them.
std::string logLines(std::size_t size)
{
    std::string bytes;
    for (int line = 0; bytes.size() < size; ++line)
        bytes += QByteArray::number(line).rightJustified(7, '0').toStdString() +
                 " The quick brown fox\r\n";
    bytes.resize(size);
    return bytes;
}

// The controls the streams go through, found by their names.
struct Controls
{
    explicit Controls(const TerminalWindow& form)
        : LineEdit(form.findChild<QLineEdit*>(QStringLiteral("LineEdit"))),
          MainRich(form.findChild<HistoryView*>(QStringLiteral("MainRich"))),
          BaudCombo(form.findChild<QComboBox*>(QStringLiteral("BaudCombo"))),
          ConnectButton(form.findChild<QPushButton*>(QStringLiteral("ConnectButton")))
    {}

    bool AllFound() const
    {
        return LineEdit != nullptr && MainRich != nullptr && BaudCombo != nullptr &&
               ConnectButton != nullptr;
    }

    QLineEdit* LineEdit;
    HistoryView* MainRich;
    QComboBox* BaudCombo;
    QPushButton* ConnectButton;
};

// A paragraph of the history as "colours: text"; an empty one has no colour to show.
QString paragraphEntry(const QString& text, const QString& colours)
{
    return text.isEmpty() ? QString() : colours + QStringLiteral(": ") + text;
}

// The history's rows as the view draws them (the lines here are too short to wrap: a row for
// each paragraph), top to bottom, without the empty one where the next line goes.
QStringList paragraphs(HistoryView& history)
{
    QList<HistoryView::Row> rows = history.Rows();
    rows.removeLast();
    QStringList entries;
    for (const HistoryView::Row& row : rows)
        entries << paragraphEntry(row.text, row.colour.name());
    return entries;
}

// The history's text without its line breaks.
QString unbroken(const HistoryView& history)
{
    QString text = history.HistoryText();
    text.remove(QLatin1Char('\n'));
    return text;
}

} // namespace

class TerminalStreamTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void continuousStreamShowsWhileItFlows();
    void longStreamKeepsTheNewestWithinTheLimit();
    void aFloodIsPacedByTheWindow_data();
    void aFloodIsPacedByTheWindow();
};

void TerminalStreamTest::continuousStreamShowsWhileItFlows()
{
    test::FakePlatform platform;
    test::TestConfig config;
    podsim::Pty pty;
    QVERIFY2(pty.IsOpen(), pty.ErrorText().c_str());
    config.MapPort(kPort, pty.SlavePath());

    std::size_t largestDelivery = 0; // in bytes; declared first, as the form's link writes it
    TerminalWindow form;
    const Controls c(form);
    QVERIFY(c.AllFound());
    QCOMPARE(form.Session().Format(), kHex8); // every byte shows, one delivery per line
    c.BaudCombo->setCurrentText(QStringLiteral("115200"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Every delivery of the link passes through here on its way to the window.
    TerminalLink& link = form.Session().Link();
    link.onLine = [&largestDelivery, show = link.onLine](const std::string& text) {
        largestDelivery = std::max(largestDelivery, text.size());
        show(text);
    };
    c.ConnectButton->click();
    QVERIFY(form.Session().IsConnected());

    // Bytes of every value, in no pattern that a lost or repeated piece could hide in.
    std::mt19937 random(20260115);
    std::string stream(std::size_t(kBytesPerSecond) * kStreamMs / 1000, '\0');
    for (char& c : stream)
        c = static_cast<char>(random() & 0xFF);

    const HistoryView& history = *c.MainRich;
    bool shownWhileStreaming = false;
    {
        PacedWriter device(pty, stream);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const bool streaming = !device.Done();
                if (history.Characters() > 0) {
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
    QVERIFY(QTest::qWaitFor([&] { return unbroken(history).size() >= expected.size(); }, 10000));
    // All the stream is shown by now; a piece delivered twice would show in the comparison.
    const QString shown = unbroken(history);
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

void TerminalStreamTest::longStreamKeepsTheNewestWithinTheLimit()
{
    // A limit the stream passes several times over in a couple of seconds.
    constexpr int kLimit = 4096;
    constexpr int kLongStreamMs = 2000;

    test::FakePlatform platform;
    test::TestConfig config;
    podsim::Pty pty;
    QVERIFY2(pty.IsOpen(), pty.ErrorText().c_str());
    config.MapPort(kPort, pty.SlavePath());

    // Every line the history is given, declared before the form whose link writes them: its
    // paragraphs as paragraphEntry() has them.
    QStringList given;
    std::size_t delivered = 0;
    TerminalWindow form;
    const Controls c(form);
    QVERIFY(c.AllFound());
    form.SetHistoryLimit(kLimit);
    form.Session().SetFormat(kAscii8);
    c.BaudCombo->setCurrentText(QStringLiteral("115200"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto give = [&given](const std::string& bytes, const QColor& colour) {
        for (const QString& text :
             HistoryView::DisplayText(FormatForHistory(bytes, kAscii8)).split(QLatin1Char('\n')))
            given << paragraphEntry(text, colour.name());
    };
    TerminalLink& link = form.Session().Link();
    link.onLine = [&, show = link.onLine](const std::string& text) {
        delivered += text.size();
        give(text, Qt::black);
        show(text);
    };
    c.ConnectButton->click();
    QVERIFY(form.Session().IsConnected());

    // The user sends a line now and then: it is kept in its colour among the received ones.
    c.LineEdit->setText(QStringLiteral("AT"));
    const auto send = [&] {
        give("AT", Qt::blue);
        QTest::keyClick(c.LineEdit, Qt::Key_Return);
    };
    QTimer typist;
    typist.setInterval(100);
    connect(&typist, &QTimer::timeout, this, send);
    // How long the history got whenever the window answered.
    const HistoryView& history = *c.MainRich;
    int largest = 0;
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, this,
            [&] { largest = std::max(largest, int(history.Characters())); });

    const std::string stream = logLines(std::size_t(kBytesPerSecond) * kLongStreamMs / 1000);
    typist.start();
    watcher.start();
    {
        PacedWriter device(pty, stream);
        QVERIFY(QTest::qWaitFor([&] { return device.Done(); }, kLongStreamMs + 10000));
    }
    typist.stop();
    QVERIFY(QTest::qWaitFor([&] { return delivered == stream.size(); }, 10000));
    send(); // the last line, whatever the typist managed meanwhile
    watcher.stop();

    // Flat: never past the limit, though the stream went past it several times over.
    const int size = int(history.Characters());
    QCOMPARE(size, c.MainRich->HistoryText().size());
    largest = std::max(largest, size);
    QVERIFY2(largest <= kLimit, qPrintable(QStringLiteral("%1 characters kept").arg(largest)));
    QVERIFY2(given.join(QLatin1Char('\n')).size() > 4 * kLimit, "the stream was too short");
    // The newest lines, exact and in their colours, and whole: they are what was given last.
    const QStringList kept = paragraphs(*c.MainRich);
    QVERIFY2(size > kLimit / 2, qPrintable(QString::number(size)));
    QCOMPARE(kept, given.mid(given.size() - kept.size()));
    QCOMPARE(kept.last(), paragraphEntry(QStringLiteral("AT"), QColor(Qt::blue).name()));

    // Save History writes the newest bytes received.
    const std::string path = config.Folder("saved") + "/received.bin";
    platform.saveAnswers.push_back(path);
    test::ChooseFromContextMenu(c.MainRich, QStringLiteral("Save History..."));
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QVERIFY2(saved.size() <= kLimit && saved.size() > kLimit / 2,
             qPrintable(QString::number(saved.size())));
    QVERIFY2(QByteArray::fromStdString(stream).endsWith(saved),
             "the saved bytes are not the newest received");
}

void TerminalStreamTest::aFloodIsPacedByTheWindow_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("flood");
    const std::string lines = logLines(3 * 1024 * 1024);
    QTest::newRow("many short lines, ASCII")
        << int(kAscii8) << QByteArray(lines.data(), qsizetype(lines.size()));
    // Shown in hexadecimal, each byte three characters: the history falls behind sooner.
    QTest::newRow("a line without end, hexadecimal") << int(kHex8) << QByteArray(1024 * 1024, 'x');
}

void TerminalStreamTest::aFloodIsPacedByTheWindow()
{
    QFETCH(int, format);
    QFETCH(QByteArray, flood);
    // A backlog limit the flood passes many times over.
    constexpr std::size_t kBacklog = 64 * 1024;

    test::FakePlatform platform;
    test::TestConfig config;
    podsim::Pty pty;
    QVERIFY2(pty.IsOpen(), pty.ErrorText().c_str());
    config.MapPort(kPort, pty.SlavePath());

    std::size_t largest = 0;
    TerminalWindow form;
    const Controls c(form);
    QVERIFY(c.AllFound());
    TerminalSession& session = form.Session();
    session.SetFormat(DisplayFormat(format));
    session.SetBacklogLimit(kBacklog);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // What waits to be shown, whenever the window answers.
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, this,
            [&] { largest = std::max(largest, session.Backlog()); });
    watcher.start();
    c.ConnectButton->click();
    QVERIFY(session.IsConnected());

    // As fast as the pseudo-terminal takes it.
    std::atomic<bool> written{false};
    std::thread device([&] {
        pty.Write(std::string_view(flood.data(), std::size_t(flood.size())));
        written = true;
    });
    const bool allShown = QTest::qWaitFor(
        [&] { return written && session.ReceivedBytes().size() == std::size_t(flood.size()); },
        60000);
    device.join();
    QVERIFY(allShown);
    watcher.stop();

    // Nothing lost: the window took all of it, only never much more than the limit ahead of
    // what it showed. Reading stops once the limit is passed; one read of what the system held
    // and one chunk may go past it, and what was read goes on to the window, where it may take
    // up to three characters a byte. A read pass ends only once it has taken kReadPass, so its
    // last read of the system (the device reads 4 KiB at a time) may end past it: by nothing
    // when every read returns a whole 4 KiB, by up to 4 KiB less a byte when a busy machine
    // hands the pseudo-terminal's bytes over in odd amounts.
    QVERIFY(session.ReceivedBytes() == flood.toStdString());
    constexpr std::size_t kLastRead = 4096 - 1;
    const std::size_t bound =
        (kBacklog + SerialDevice::kReadPass + kLastRead + SerialDevice::kMaxChunk) *
        CharsPerByte(DisplayFormat(format));
    QVERIFY2(largest <= bound, qPrintable(QStringLiteral("%1 waited to be shown").arg(largest)));
}

QTEST_MAIN(TerminalStreamTest)
#include "tst_terminal_stream.moc"
