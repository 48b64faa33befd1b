#include "ContextMenuClick.h"
#include "FakePlatform.h"
#include "KeyboardWalk.h"
#include "Pty.h"
#include "TestConfig.h"
#include "link/PodLink.h"
#include "terminal/TerminalText.h"
#include "terminal/TerminalWindow.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <random>

using namespace vandrel;

namespace {

constexpr unsigned kPort = 5;
constexpr unsigned kMissingPort = 7;
constexpr int kWaitMs = 5000;

const QColor kBlueColour(0, 0, 255);
const QColor kBlackColour(0, 0, 0);

// The main window as far as the terminal sees it: a window holding a link of its own, which
// a click on its Connect button releases. Every click is written to the shared log.
class PeerWindow : public PortOwner
{
public:
    explicit PeerWindow(QStringList& log) : log_(log) {}

    bool IsPortHeld() const override { return Link.IsConnected(); }
    void ClickConnectButton() override
    {
        log_ << QStringLiteral("peer click");
        ++clicks;
        Link.Disconnect();
    }

    PodLink Link;
    int clicks = 0;

private:
    QStringList& log_;
};

struct Run
{
    QString text;
    QColor colour;
};

// The history's text runs in order, each with its colour (line breaks are not part of a run).
QList<Run> runs(const TerminalWindow& form)
{
    QList<Run> result;
    for (QTextBlock block = form.MainRich->document()->begin(); block.isValid();
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            result << Run{it.fragment().text(), it.fragment().charFormat().foreground().color()};
    }
    return result;
}

QString history(const TerminalWindow& form)
{
    return form.MainRich->toPlainText();
}

// What a flood looks like: bytes of every value ("random"), or a device's log lines ending in
// CR LF ("crlf") or in LF alone ("lf").
QByteArray flood(const QByteArray& kind, int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    if (kind == "random") {
        std::mt19937 random(20260115);
        while (bytes.size() < size)
            bytes += char(random() & 0xFF);
        return bytes;
    }
    const QByteArray end = kind == "lf" ? "\n" : "\r\n";
    for (int line = 0; bytes.size() < size; ++line)
        bytes += QByteArray::number(line).rightJustified(7, '0') + " The quick brown fox " + end;
    bytes.truncate(size);
    return bytes;
}

QString shownAs(const QByteArray& bytes, int format)
{
    return Cp437ToDisplay(
        FormatForHistory(std::string_view(bytes.constData(), bytes.size()), format));
}

// The history's text (as HistoryText() has it) once each of `deliveries` was received.
QString historyOf(const QByteArrayList& deliveries, int format)
{
    QString text;
    for (const QByteArray& delivery : deliveries)
        text += shownAs(delivery, format) + QLatin1Char('\n');
    return text;
}

// `count` deliveries of a device's log, each `lines` numbered lines ending in CR LF.
QByteArrayList logDeliveries(int count, int lines)
{
    QByteArrayList deliveries;
    for (int first = 0; deliveries.size() < count; first += lines) {
        QByteArray delivery;
        for (int line = first; line < first + lines; ++line)
            delivery +=
                QByteArray::number(line).rightJustified(7, '0') + " The quick brown fox\r\n";
        deliveries << delivery;
    }
    return deliveries;
}

// `count` deliveries of `size` bytes of every value.
QByteArrayList randomDeliveries(int count, int size)
{
    QByteArrayList deliveries;
    const QByteArray bytes = flood("random", count * size);
    for (int i = 0; i < count; ++i)
        deliveries << bytes.mid(qsizetype(i) * size, size);
    return deliveries;
}

// The history's lines as the box draws them, top to bottom.
QStringList drawnLines(const TerminalWindow& form)
{
    QTextDocument& document = *form.MainRich->document();
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        document.documentLayout()->blockBoundingRect(block);
        const QTextLayout& layout = *block.layout();
        for (int i = 0; i < layout.lineCount(); ++i)
            lines << block.text().mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength());
    }
    return lines;
}

// The same, had every line of `text` been one paragraph of the box.
QStringList drawnAsParagraphs(const TerminalWindow& form, const QString& text)
{
    QTextDocument& document = *form.MainRich->document();
    document.documentLayout()->blockBoundingRect(document.begin());
    const qreal width = document.begin().layout()->lineAt(0).width();
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, document.defaultFont());
        layout.setTextOption(document.defaultTextOption());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(width);
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i)
            lines << paragraph.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength());
    }
    return lines;
}

} // namespace

class TerminalWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void designedControls();
    void anchorsFollowTheWindowSize();
    void tabOrder();
    void tabKeyGoesRoundTheWindow();

    void receivedTextInEachFormat_data();
    void receivedTextInEachFormat();
    void receivedHexFromThePortIsBlack();
    void savedHistoryHoldsTheReceivedBytesRaw();
    void receivedCrLfFromThePortInAscii();
    void formatChangeLeavesEarlierLines();
    void floodIsShownInPiecesCompleteAndInOrder_data();
    void floodIsShownInPiecesCompleteAndInOrder();
    void historyKeepsItsNewestTextWithinTheLimit_data();
    void historyKeepsItsNewestTextWithinTheLimit();
    void shortLinesAreBoundedByTheirNumberToo();

    void enterOnEmptyLineSendsLoneCr();
    void enterTwiceSendsTwiceAndKeepsTheLineSelected();
    void sendingWhileDisconnectedOnlyShowsTheLine();

    void connectAppliesChosenBaud_data();
    void connectAppliesChosenBaud();
    void disconnectReleasesThePort();
    void connectReleasesThePeerFirst();
    void connectFailure_data();
    void connectFailure();

    void escapeClearsHistory_data();
    void escapeClearsHistory();
    void closingHidesAndKeepsPortAndHistory();
    void receivingFocusesLineBoxWithoutSpoilingTyping();

private:
    void connectForm();
    bool waitForHistory(const QString& expected);

    std::unique_ptr<test::FakePlatform> platform_;
    std::unique_ptr<test::TestConfig> config_;
    std::unique_ptr<podsim::Pty> pty_;
    std::unique_ptr<TerminalWindow> form_;
    QStringList log_;
};

void TerminalWindowTest::init()
{
    platform_ = std::make_unique<test::FakePlatform>();
    config_ = std::make_unique<test::TestConfig>();
    pty_ = std::make_unique<podsim::Pty>();
    QVERIFY2(pty_->IsOpen(), pty_->ErrorText().c_str());
    config_->MapPort(kPort, pty_->SlavePath());
    config_->MapPort(kMissingPort, config_->Folder("dev") + "/ttyMissing");
    form_ = std::make_unique<TerminalWindow>();
    log_.clear();
    platform_->onMessage = [this](const MessageBoxRequest& request) {
        log_ << QStringLiteral("box ") + QString::fromStdString(request.caption);
    };
}

void TerminalWindowTest::cleanup()
{
    form_.reset();
    pty_.reset();
    config_.reset();
    platform_.reset();
}

void TerminalWindowTest::connectForm()
{
    form_->ConnectButton->click();
    QVERIFY(form_->Connected);
}

bool TerminalWindowTest::waitForHistory(const QString& expected)
{
    return QTest::qWaitFor([&] { return history(*form_) == expected; }, kWaitMs);
}

void TerminalWindowTest::designedControls()
{
    TerminalWindow& form = *form_;
    QCOMPARE(form.windowTitle(), QStringLiteral(" "));
    QCOMPARE(form.size(), QSize(1006, 331));
    for (QWidget* control :
         {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Label2),
          static_cast<QWidget*>(form.LineEdit), static_cast<QWidget*>(form.MainRich),
          static_cast<QWidget*>(form.PortEdit), static_cast<QWidget*>(form.BaudCombo),
          static_cast<QWidget*>(form.ConnectButton), static_cast<QWidget*>(form.FormatRadios),
          static_cast<QWidget*>(form.Button1)}) {
        QCOMPARE(form.findChild<QWidget*>(control->objectName()), control);
    }
    QCOMPARE(form.Label1->objectName(), QStringLiteral("Label1"));
    QCOMPARE(form.MainRich->objectName(), QStringLiteral("MainRich"));
    QCOMPARE(form.Label1->text(), QStringLiteral("Com:"));
    QCOMPARE(form.Label2->text(), QStringLiteral("Baud Rate:"));
    QCOMPARE(form.PortEdit->text(), QStringLiteral("5"));
    QCOMPARE(form.BaudCombo->count(), 9);
    QCOMPARE(form.BaudCombo->currentText(), QStringLiteral("9600"));
    QCOMPARE(form.BaudCombo->itemText(8), QStringLiteral("256000"));
    QVERIFY(!form.BaudCombo->isEditable());
    QCOMPARE(form.ConnectButton->text(), QStringLiteral("Connect"));
    QCOMPARE(form.FormatRadios->title(), QStringLiteral("Format"));
    QCOMPARE(form.FormatIndex(), 1);
    QCOMPARE(form.FormatButtons->button(1)->text(), QStringLiteral("8-Bit Hex"));
    QCOMPARE(form.FormatButtons->button(3)->text(), QStringLiteral("7-Bit Hex"));
    QCOMPARE(form.Button1->text(), QStringLiteral("Clear History"));
    QVERIFY(!form.MainRich->isReadOnly());
    QCOMPARE(form.MainRich->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(form.MainRich->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!form.Connected);
    QVERIFY(!form.isVisible());
}

void TerminalWindowTest::anchorsFollowTheWindowSize()
{
    TerminalWindow& form = *form_;
    QCOMPARE(form.MainRich->geometry(), QRect(8, 40, 990, 255));
    QCOMPARE(form.LineEdit->geometry(), QRect(8, 302, 990, 21));
    QCOMPARE(form.FormatRadios->geometry(), QRect(564, 0, 321, 33));
    QCOMPARE(form.Button1->geometry(), QRect(892, 8, 105, 21));

    // A hidden window hears of its new size only when it is shown.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(1106, 431);
    QTRY_COMPARE(form.MainRich->geometry(), QRect(8, 40, 1090, 355));
    QCOMPARE(form.LineEdit->geometry(), QRect(8, 402, 1090, 21));
    QCOMPARE(form.FormatRadios->geometry(), QRect(664, 0, 321, 33));
    QCOMPARE(form.Button1->geometry(), QRect(992, 8, 105, 21));
    QCOMPARE(form.ConnectButton->geometry(), QRect(250, 8, 113, 21));
    QCOMPARE(form.PortEdit->geometry(), QRect(40, 8, 33, 21));
}

void TerminalWindowTest::tabOrder()
{
    TerminalWindow& form = *form_;
    const QList<QWidget*> expected = {form.LineEdit,
                                      form.MainRich,
                                      form.PortEdit,
                                      form.BaudCombo,
                                      form.ConnectButton,
                                      form.FormatButtons->button(0),
                                      form.FormatButtons->button(1),
                                      form.FormatButtons->button(2),
                                      form.FormatButtons->button(3),
                                      form.Button1};
    QList<QWidget*> chain;
    for (QWidget* w = form.nextInFocusChain(); w != &form; w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w;
    }
    QCOMPARE(chain, expected);
}

void TerminalWindowTest::tabKeyGoesRoundTheWindow()
{
    TerminalWindow& form = *form_;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Real Tab presses into whatever has the focus: the format choices are one stop (the
    // chosen one), and the history is passed through without a TAB typed into it.
    const QStringList visited = test::TabRound(form.LineEdit);
    QCOMPARE(visited, (QStringList{"LineEdit", "MainRich", "PortEdit", "BaudCombo", "ConnectButton",
                                   form.FormatButtons->button(1)->objectName(), "Button1"}));
    QCOMPARE(form.MainRich->toPlainText(), QString());
}

void TerminalWindowTest::receivedTextInEachFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("shown");

    QTest::newRow("8-bit hex") << 1 << QByteArray("OK\r") << QStringLiteral("4F 4B 0D \n");
    QTest::newRow("8-bit ascii, CR LF")
        << 0 << QByteArray("AB\r\nCD") << QStringLiteral("AB\n\u2551CD\n");
    QTest::newRow("8-bit ascii, OEM characters")
        << 0 << QByteArray("\xBA\xC9\xB0") << QStringLiteral("\u2551\u2554\u2591\n");
    QTest::newRow("7-bit ascii, 141 breaks the line") << 2
                                                      << QByteArray("a\x8D"
                                                                    "b")
                                                      << QStringLiteral("a\nb\n");
    QTest::newRow("7-bit ascii, 129 is marked")
        << 2 << QByteArray("\x81") << QStringLiteral("\u2551\n");
    QTest::newRow("7-bit hex, 193") << 3 << QByteArray("\xC1") << QStringLiteral("41 \n");
    QTest::newRow("NUL byte") << 0 << QByteArray("a\0b", 3) << QStringLiteral("a\u2551b\n");
}

void TerminalWindowTest::receivedTextInEachFormat()
{
    QFETCH(int, format);
    QFETCH(QByteArray, received);
    QFETCH(QString, shown);

    form_->SetFormatIndex(format);
    form_->LineReceived(received.toStdString());
    QCOMPARE(history(*form_), shown);
}

void TerminalWindowTest::receivedHexFromThePortIsBlack()
{
    connectForm();
    pty_->Write("OK\r");
    QVERIFY2(waitForHistory(QStringLiteral("4F 4B 0D \n")), qPrintable(history(*form_)));
    const QList<Run> shown = runs(*form_);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("4F 4B 0D "));
    QCOMPARE(shown[0].colour, kBlackColour);
}

void TerminalWindowTest::savedHistoryHoldsTheReceivedBytesRaw()
{
    connectForm();
    const std::string first("\x00\xff\x1bOK\r\n", 7);
    pty_->Write(first);
    QVERIFY2(waitForHistory(QStringLiteral("00 FF 1B 4F 4B 0D 0A \n")),
             qPrintable(history(*form_)));
    // A sent line is in the history but is not what the device said.
    form_->LineEdit->setText(QStringLiteral("hello"));
    QTest::keyClick(form_->LineEdit, Qt::Key_Return);
    pty_->Write("\xb0\xba");
    QVERIFY(QTest::qWaitFor([&] { return history(*form_).endsWith(QStringLiteral("B0 BA \n")); },
                            kWaitMs));

    const auto saveTo = [&](const std::string& path) {
        platform_->saveAnswers.push_back(path);
        test::ChooseFromContextMenu(form_->MainRich, QStringLiteral("Save History..."));
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not written>");
    };
    const std::string path = config_->Folder("saved") + "/received.bin";
    QCOMPARE(saveTo(path), QByteArray::fromStdString(first + "\xb0\xba"));

    // Clear History starts it afresh.
    form_->Button1->click();
    QCOMPARE(saveTo(path), QByteArray());
    QVERIFY(platform_->messages.empty());
}

void TerminalWindowTest::receivedCrLfFromThePortInAscii()
{
    form_->FormatButtons->button(0)->click();
    connectForm();
    pty_->Write("AB\r\nCD");
    QVERIFY2(waitForHistory(QStringLiteral("AB\n\u2551CD\n")), qPrintable(history(*form_)));
}

void TerminalWindowTest::formatChangeLeavesEarlierLines()
{
    form_->LineReceived("A\r");
    form_->FormatButtons->button(0)->click();
    QCOMPARE(form_->FormatIndex(), 0);
    QCOMPARE(history(*form_), QStringLiteral("41 0D \n"));
    form_->LineReceived("A");
    form_->FormatButtons->button(3)->click();
    form_->LineReceived("\xC1");
    QCOMPARE(history(*form_), QStringLiteral("41 0D \nA\n41 \n"));
}

void TerminalWindowTest::floodIsShownInPiecesCompleteAndInOrder_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("shown");

    // Each many passes' worth of the history, and paragraphs longer than it lays out at once.
    QTest::newRow("8-bit hex") << 1 << flood("random", 40000) << true;
    QTest::newRow("7-bit hex") << 3 << flood("random", 40000) << true;
    QTest::newRow("8-bit ascii, CR LF lines") << 0 << flood("crlf", 100000) << true;
    QTest::newRow("7-bit ascii, one endless line") << 2 << flood("lf", 100000) << true;
    QTest::newRow("8-bit hex, window hidden") << 1 << flood("random", 40000) << false;
}

void TerminalWindowTest::floodIsShownInPiecesCompleteAndInOrder()
{
    QFETCH(int, format);
    QFETCH(QByteArray, received);
    QFETCH(bool, shown);

    if (shown) {
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    form_->SetFormatIndex(format);
    const QString expected =
        shownAs(received, format) + QLatin1Char('\n') + shownAs("AT", format) + QLatin1Char('\n');

    // A timer that runs while the flood is being shown: the window answers meanwhile.
    int partlyShown = 0;
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, this, [&] {
        const QString now = form_->MainRich->HistoryText();
        if (!now.isEmpty() && now != expected)
            ++partlyShown;
    });
    watcher.start();

    // The user's line, sent while the flood is still being shown, comes after it.
    form_->LineReceived(received.toStdString());
    form_->LineEdit->setText(QStringLiteral("AT"));
    QTest::keyClick(form_->LineEdit, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(form_->MainRich->HistoryText() == expected, kWaitMs);
    watcher.stop();
    QVERIFY2(partlyShown > 0, "the event loop did not run while the flood was shown");
    QVERIFY(!form_->MainRich->HasPendingText());

    // In its colours: all received text black, the sent line blue.
    const QList<Run> colours = runs(*form_);
    QCOMPARE(colours.last().text, shownAs("AT", format));
    QCOMPARE(colours.last().colour, kBlueColour);
    for (qsizetype i = 0; i + 1 < colours.size(); ++i)
        QCOMPARE(colours[i].colour, kBlackColour);

    // Wrapped as if each line were one paragraph, and copied as it came.
    if (shown)
        QCOMPARE(drawnLines(*form_), drawnAsParagraphs(*form_, expected));
    form_->MainRich->selectAll();
    form_->MainRich->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // Clear History also drops what still waits to be shown.
    form_->LineReceived(received.toStdString());
    QVERIFY(form_->MainRich->HasPendingText());
    form_->Button1->click();
    for (int pass = 0; pass < 10; ++pass)
        QCoreApplication::processEvents();
    QCOMPARE(history(*form_), QString());
    form_->LineReceived("\r");
    QCOMPARE(history(*form_), shownAs("\r", format) + QLatin1Char('\n'));
}

void TerminalWindowTest::historyKeepsItsNewestTextWithinTheLimit_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QByteArrayList>("received"); // one delivery each
    QTest::addColumn<int>("limit");
    // True when the history ends up as the end of a single line longer than the limit.
    QTest::addColumn<bool>("oneLongLine");

    const QByteArrayList log = logDeliveries(200, 3);
    const int logSize = int(historyOf(log, kAscii8).size());
    QTest::newRow("ASCII lines filling the limit exactly: untouched")
        << int(kAscii8) << false << log << logSize << false;
    QTest::newRow("ASCII lines one character past the limit")
        << int(kAscii8) << false << log << logSize - 1 << false;
    QTest::newRow("ASCII lines far past the limit, window shown")
        << int(kAscii8) << true << log << 4096 << false;
    QTest::newRow("7-bit hex lines far past the limit")
        << int(kHex7) << false << randomDeliveries(300, 40) << 4096 << false;
    // Lines of two paragraphs each, which go whole.
    QTest::newRow("split lines far past the limit, window shown")
        << int(kHex8) << true << randomDeliveries(30, 4000) << 64 * 1024 << false;
    // Shown in split paragraphs: the line keeps its end, cut where the box wraps it.
    QTest::newRow("one line past the limit, window shown")
        << int(kHex8) << true << randomDeliveries(1, 60000) << 32 * 1024 << true;
    QTest::newRow("one line past the limit, window hidden")
        << int(kHex8) << false << randomDeliveries(1, 60000) << 32 * 1024 << true;
    // The limit the window is built with, passed by a few hundred lines.
    QTest::newRow("the real limit") << int(kHex8) << false << randomDeliveries(720, 2000)
                                    << HistoryEdit::kCharacterLimit << false;
}

void TerminalWindowTest::historyKeepsItsNewestTextWithinTheLimit()
{
    QFETCH(int, format);
    QFETCH(bool, shown);
    QFETCH(QByteArrayList, received);
    QFETCH(int, limit);
    QFETCH(bool, oneLongLine);

    if (shown) {
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    if (limit != HistoryEdit::kCharacterLimit)
        form_->SetHistoryLimit(limit);
    form_->SetFormatIndex(format);
    // The limit holds whenever the window gets to answer, not only at the end. (The length of
    // the history's plain text, without copying it.)
    const auto size = [this] { return form_->MainRich->document()->characterCount() - 1; };
    int largest = 0;
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, this, [&] { largest = std::max(largest, size()); });
    watcher.start();
    for (const QByteArray& delivery : received)
        form_->LineReceived(delivery.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(!form_->MainRich->HasPendingText(), kWaitMs);
    watcher.stop();
    QCOMPARE(size(), history(*form_).size());
    largest = std::max(largest, size());
    QVERIFY2(largest <= limit, qPrintable(QStringLiteral("%1 characters kept").arg(largest)));

    const QString all = historyOf(received, format);
    const QString kept = form_->MainRich->HistoryText();
    if (all.size() <= limit) {
        QCOMPARE(kept, all);
    } else {
        QVERIFY2(all.endsWith(kept), "the history does not end with the newest text");
        // Most of the room holds the newest text; whole lines went from the top.
        QVERIFY2(kept.size() > limit / 2, qPrintable(QString::number(kept.size())));
        if (!oneLongLine)
            QCOMPARE(all.at(all.size() - kept.size() - 1), QLatin1Char('\n'));
    }
    for (const Run& run : runs(*form_))
        QCOMPARE(run.colour, kBlackColour);
    // What is left of a split line is still copied as one, and drawn as the end of the line.
    form_->MainRich->selectAll();
    form_->MainRich->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), kept);
    if (shown) {
        const QStringList drawn = drawnLines(*form_);
        const QStringList whole = drawnAsParagraphs(*form_, all);
        QCOMPARE(drawn, whole.mid(whole.size() - drawn.size()));
    }

    // Save History writes the newest bytes received, within the same limit in bytes.
    const QByteArray bytes = received.join();
    const std::string path = config_->Folder("saved") + "/received.bin";
    platform_->saveAnswers.push_back(path);
    test::ChooseFromContextMenu(form_->MainRich, QStringLiteral("Save History..."));
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    if (bytes.size() <= limit) {
        QCOMPARE(saved, bytes);
    } else {
        QVERIFY2(bytes.endsWith(saved), "the saved bytes are not the newest received");
        QVERIFY2(saved.size() <= limit && saved.size() > limit / 2,
                 qPrintable(QString::number(saved.size())));
    }
}

void TerminalWindowTest::shortLinesAreBoundedByTheirNumberToo()
{
    // Lines of a few characters, or none (a device that sends CRs alone): far within the
    // character limit, but each line is a paragraph with a layout of its own.
    form_->MainRich->SetLineLimit(100);
    form_->SetFormatIndex(0);
    QByteArrayList received;
    for (int i = 0; i < 1000; ++i)
        received << (i % 3 == 0 ? QByteArray() : QByteArray::number(i));
    for (const QByteArray& delivery : received)
        form_->LineReceived(delivery.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(!form_->MainRich->HasPendingText(), kWaitMs);

    QVERIFY(form_->MainRich->document()->blockCount() <= 100);
    const QString all = historyOf(received, 0);
    const QString kept = form_->MainRich->HistoryText();
    QVERIFY2(all.endsWith(kept), "the history does not end with the newest lines");
    QVERIFY(kept.count(QLatin1Char('\n')) > 50);
    QCOMPARE(all.at(all.size() - kept.size() - 1), QLatin1Char('\n'));
}

void TerminalWindowTest::enterOnEmptyLineSendsLoneCr()
{
    connectForm();
    QTest::keyClick(form_->LineEdit, Qt::Key_Return);
    QString sent;
    QVERIFY(QTest::qWaitFor(
        [&] { return !(sent += QString::fromLatin1(pty_->ReadAvailable())).isEmpty(); }, kWaitMs));
    QCOMPARE(sent, QStringLiteral("\r"));
    // An empty line in the history, and nothing typed into the box.
    QCOMPARE(history(*form_), QStringLiteral("\n"));
    QCOMPARE(form_->LineEdit->text(), QString());
}

void TerminalWindowTest::enterTwiceSendsTwiceAndKeepsTheLineSelected()
{
    connectForm();
    QTest::keyClicks(form_->LineEdit, QStringLiteral("AT"));
    QTest::keyClick(form_->LineEdit, Qt::Key_Return);
    QTest::keyClick(form_->LineEdit, Qt::Key_Enter); // the keypad's Enter
    std::string sent;
    QVERIFY(QTest::qWaitFor(
        [&] {
            sent += pty_->ReadAvailable();
            return sent.size() >= 6;
        },
        kWaitMs));
    QCOMPARE(QByteArray::fromStdString(sent), QByteArray("AT\rAT\r"));

    QCOMPARE(history(*form_), QStringLiteral("41 54 \n41 54 \n"));
    for (const Run& run : runs(*form_))
        QCOMPARE(run.colour, kBlueColour);
    QCOMPARE(form_->LineEdit->text(), QStringLiteral("AT"));
    QCOMPARE(form_->LineEdit->selectedText(), QStringLiteral("AT"));

    // A reply lands below in black.
    pty_->Write("OK");
    QVERIFY(waitForHistory(QStringLiteral("41 54 \n41 54 \n4F 4B \n")));
    QCOMPARE(runs(*form_).last().colour, kBlackColour);
}

void TerminalWindowTest::sendingWhileDisconnectedOnlyShowsTheLine()
{
    form_->FormatButtons->button(0)->click();
    form_->LineEdit->setText(QStringLiteral("hello"));
    QTest::keyClick(form_->LineEdit, Qt::Key_Return);
    QCOMPARE(history(*form_), QStringLiteral("hello\n"));
    QCOMPARE(runs(*form_).first().colour, kBlueColour);
    QTest::qWait(50);
    QCOMPARE(QByteArray::fromStdString(pty_->ReadAvailable()), QByteArray());
    QVERIFY(platform_->messages.empty());
}

void TerminalWindowTest::connectAppliesChosenBaud_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("baud");

    QTest::newRow("first rate") << QStringLiteral("5") << QStringLiteral("9600");
    QTest::newRow("chosen rate") << QStringLiteral("5") << QStringLiteral("57600");
    QTest::newRow("low 8 bits of the port") << QStringLiteral("261") << QStringLiteral("115200");
    QTest::newRow("hexadecimal port") << QStringLiteral("$5") << QStringLiteral("256000");
}

void TerminalWindowTest::connectAppliesChosenBaud()
{
    QFETCH(QString, portText);
    QFETCH(QString, baud);

    form_->PortEdit->setText(portText);
    form_->BaudCombo->setCurrentText(baud);
    QCOMPARE(form_->BaudCombo->currentText(), baud);
    connectForm();

    const SerialFrame expected{baud.toInt(), 8, SerialFrame::Parity::None, 1};
    QCOMPARE(form_->Link.DeviceFrame(), expected);
    QCOMPARE(form_->Link.DevicePath(), pty_->SlavePath());
    QCOMPARE(pty_->SlaveBaud(), long(baud.toInt()));
    QCOMPARE(form_->ConnectButton->text(), QStringLiteral("Disconnect"));
    QVERIFY(form_->IsPortHeld());
    QVERIFY(platform_->messages.empty());
}

void TerminalWindowTest::disconnectReleasesThePort()
{
    PeerWindow peer(log_);
    form_->SetPeer(&peer);
    connectForm();
    // The peer held nothing, so it was left alone.
    QCOMPARE(peer.clicks, 0);

    form_->ConnectButton->click();
    QVERIFY(!form_->Connected);
    QVERIFY(!form_->IsPortHeld());
    QCOMPARE(form_->ConnectButton->text(), QStringLiteral("Connect"));
    // Released for good: another link can open it, and the terminal can connect again.
    QVERIFY(peer.Link.Connect(kPort));
    peer.Link.Disconnect();
    connectForm();
    QCOMPARE(form_->ConnectButton->text(), QStringLiteral("Disconnect"));
}

void TerminalWindowTest::connectReleasesThePeerFirst()
{
    // The main window holds the very port the terminal wants; ports are exclusive, so the
    // terminal's connect can only succeed if the main window let go first.
    PeerWindow peer(log_);
    QVERIFY(peer.Link.Connect(kPort));
    form_->SetPeer(&peer);
    form_->BaudCombo->setCurrentText(QStringLiteral("19200"));

    form_->ConnectButton->click();
    QCOMPARE(peer.clicks, 1);
    QVERIFY(!peer.IsPortHeld());
    QVERIFY2(form_->Connected, qPrintable(log_.join(QLatin1Char(','))));
    QVERIFY(platform_->messages.empty());
    QCOMPARE(form_->Link.DeviceFrame(), (SerialFrame{19200, 8, SerialFrame::Parity::None, 1}));
    QCOMPARE(pty_->SlaveBaud(), 19200L);
}

void TerminalWindowTest::connectFailure_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");

    const QString comError = QStringLiteral("Com Error");
    const QString noConnect =
        QStringLiteral("Could not connect. Please check your Com port settings.");
    QTest::newRow("letters") << QStringLiteral("abc")
                             << QStringLiteral("'abc' is not a valid integer value.")
                             << QStringLiteral("Vandrel") << int(MessageIcon::Error);
    QTest::newRow("empty") << QString() << QStringLiteral("'' is not a valid integer value.")
                           << QStringLiteral("Vandrel") << int(MessageIcon::Error);
    QTest::newRow("trailing blank")
        << QStringLiteral("5 ") << QStringLiteral("'5 ' is not a valid integer value.")
        << QStringLiteral("Vandrel") << int(MessageIcon::Error);
    QTest::newRow("missing device")
        << QString::number(kMissingPort) << noConnect << comError << int(MessageIcon::None);
    QTest::newRow("port 0") << QStringLiteral("0") << noConnect << comError
                            << int(MessageIcon::None);
}

void TerminalWindowTest::connectFailure()
{
    QFETCH(QString, portText);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(int, icon);

    PeerWindow peer(log_);
    QVERIFY(peer.Link.Connect(kPort));
    form_->SetPeer(&peer);
    form_->PortEdit->setText(portText);

    form_->ConnectButton->click();

    // The main window was released before anything else happened, whatever the outcome.
    QCOMPARE(log_, (QStringList{QStringLiteral("peer click"), QStringLiteral("box ") + caption}));
    QVERIFY(!peer.IsPortHeld());
    QCOMPARE(platform_->messages.size(), std::size_t(1));
    const MessageBoxRequest& box = platform_->messages.front();
    QCOMPARE(QString::fromStdString(box.text), text);
    QCOMPARE(QString::fromStdString(box.caption), caption);
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(box.owner, BoxOwner::Application);

    QVERIFY(!form_->Connected);
    QCOMPARE(form_->ConnectButton->text(), QStringLiteral("Connect"));
    // Still the connect handler: a second click tries again rather than disconnecting.
    form_->ConnectButton->click();
    QCOMPARE(platform_->messages.size(), std::size_t(2));
    QCOMPARE(peer.clicks, 1);
}

void TerminalWindowTest::escapeClearsHistory_data()
{
    QTest::addColumn<QString>("focused");
    QTest::newRow("line box") << QStringLiteral("LineEdit");
    QTest::newRow("history") << QStringLiteral("MainRich");
    QTest::newRow("port box") << QStringLiteral("PortEdit");
    QTest::newRow("connect button") << QStringLiteral("ConnectButton");
}

void TerminalWindowTest::escapeClearsHistory()
{
    QFETCH(QString, focused);

    form_->LineReceived("one\r");
    form_->LineReceived("two");
    QVERIFY(!history(*form_).isEmpty());
    QWidget* target = form_->findChild<QWidget*>(focused);
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key_Escape);
    QCOMPARE(history(*form_), QString());

    // The button does the same.
    form_->LineReceived("three");
    form_->Button1->click();
    QCOMPARE(history(*form_), QString());
}

void TerminalWindowTest::closingHidesAndKeepsPortAndHistory()
{
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    connectForm();
    pty_->Write("1");
    QVERIFY(waitForHistory(QStringLiteral("31 \n")));

    QVERIFY(form_->close());
    // Hidden, not destroyed, and never what ends the program (the main window's close does).
    QVERIFY(!form_->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!form_->testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!form_->isVisible());
    QVERIFY(form_->Connected);

    // Hidden but connected: the text is kept, the window stays hidden.
    pty_->Write("2");
    QVERIFY(waitForHistory(QStringLiteral("31 \n32 \n")));
    QVERIFY(!form_->isVisible());

    // Shown again (F6): the same connection, the same history.
    form_->show();
    QVERIFY(form_->Connected);
    QCOMPARE(form_->ConnectButton->text(), QStringLiteral("Disconnect"));
    QCOMPARE(history(*form_), QStringLiteral("31 \n32 \n"));
    pty_->Write("3");
    QVERIFY(waitForHistory(QStringLiteral("31 \n32 \n33 \n")));
}

void TerminalWindowTest::receivingFocusesLineBoxWithoutSpoilingTyping()
{
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->LineEdit->setText(QStringLiteral("ATZ"));

    // Focus elsewhere in the window: received text brings it to the line box, all selected.
    form_->PortEdit->setFocus();
    form_->LineReceived("x");
    QCOMPARE(form_->focusWidget(), form_->LineEdit);
    QCOMPARE(form_->LineEdit->selectedText(), QStringLiteral("ATZ"));

    // Someone typing in the line box keeps the caret where it is.
    form_->LineEdit->deselect();
    form_->LineEdit->setCursorPosition(1);
    form_->LineReceived("y");
    QCOMPARE(form_->focusWidget(), form_->LineEdit);
    QVERIFY(!form_->LineEdit->hasSelectedText());
    QCOMPARE(form_->LineEdit->cursorPosition(), 1);
}

QTEST_MAIN(TerminalWindowTest)
#include "tst_terminalwindow.moc"
