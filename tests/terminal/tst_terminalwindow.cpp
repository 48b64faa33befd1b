#include "ContextMenuClick.h"
#include "FakePlatform.h"
#include "KeyboardWalk.h"
#include "Pty.h"
#include "TestConfig.h"
#include "link/PodLink.h"
#include "session/PortArbiter.h"
#include "session/TerminalText.h"
#include "terminal/HistoryView.h"
#include "terminal/TerminalWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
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
// it lets go of when the one-port rule asks. Every release is written to the shared log.
class PeerWindow : public PortHolder
{
public:
    explicit PeerWindow(QStringList& log) : log_(log) {}

    bool HoldsPort() const override { return Link.IsConnected(); }
    void ReleasePort() override
    {
        log_ << QStringLiteral("peer released");
        ++releases;
        Link.Disconnect();
    }

    PodLink Link;
    int releases = 0;

private:
    QStringList& log_;
};

// The window's controls, found by their names as a test or a tool finds them.
struct Controls
{
    explicit Controls(const TerminalWindow& form)
        : Label1(form.findChild<QLabel*>(QStringLiteral("Label1"))),
          Label2(form.findChild<QLabel*>(QStringLiteral("Label2"))),
          LineEdit(form.findChild<QLineEdit*>(QStringLiteral("LineEdit"))),
          MainRich(form.findChild<HistoryView*>(QStringLiteral("MainRich"))),
          PortEdit(form.findChild<QLineEdit*>(QStringLiteral("PortEdit"))),
          BaudCombo(form.findChild<QComboBox*>(QStringLiteral("BaudCombo"))),
          ConnectButton(form.findChild<QPushButton*>(QStringLiteral("ConnectButton"))),
          FormatRadios(form.findChild<QGroupBox*>(QStringLiteral("FormatRadios"))),
          FormatButtons(form.findChild<QButtonGroup*>(QStringLiteral("FormatButtons"))),
          Button1(form.findChild<QPushButton*>(QStringLiteral("Button1")))
    {}

    QList<QWidget*> Widgets() const
    {
        return {Label1, LineEdit,      MainRich,     PortEdit, BaudCombo,
                Label2, ConnectButton, FormatRadios, Button1};
    }
    bool AllFound() const { return !Widgets().contains(nullptr) && FormatButtons != nullptr; }

    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* LineEdit;
    HistoryView* MainRich;
    QLineEdit* PortEdit;
    QComboBox* BaudCombo;
    QPushButton* ConnectButton;
    QGroupBox* FormatRadios;
    QButtonGroup* FormatButtons;
    QPushButton* Button1;
};

struct Run
{
    QString text;
    QColor colour;
};

// The history's text runs in order, each with its colour, as the view draws them: a run for each
// row that holds text.
QList<Run> runs(const TerminalWindow& form)
{
    QList<Run> result;
    for (const HistoryView::Row& row : Controls(form).MainRich->Rows()) {
        if (!row.text.isEmpty())
            result << Run{row.text, row.colour};
    }
    return result;
}

QString history(const TerminalWindow& form)
{
    return Controls(form).MainRich->HistoryText();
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
    return HistoryView::DisplayText(FormatForHistory(
        std::string_view(bytes.constData(), bytes.size()), static_cast<DisplayFormat>(format)));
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

// The history's lines as the view draws them, top to bottom.
QStringList drawnLines(const TerminalWindow& form)
{
    QStringList lines;
    for (const HistoryView::Row& row : Controls(form).MainRich->Rows())
        lines << row.text;
    return lines;
}

// The same, had every line of `text` been one paragraph of a word-wrapping Qt text box as wide
// as the view's rows.
QStringList drawnAsParagraphs(const TerminalWindow& form, const QString& text)
{
    const HistoryView& view = *Controls(form).MainRich;
    const qreal advance = QFontMetricsF(view.font()).horizontalAdvance(QLatin1Char('0'));
    // Half a character more, so that rounding never takes a row's last character off it.
    const qreal width = view.RowWidth() + advance / 2;
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, view.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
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
    void formatChoiceAndSessionAgree();
    void floodIsShownCompleteAndInOrder_data();
    void floodIsShownCompleteAndInOrder();
    void historyKeepsItsNewestTextWithinTheLimit_data();
    void historyKeepsItsNewestTextWithinTheLimit();
    void shortLinesAreBoundedByTheirNumberToo();

    void enterOnEmptyLineSendsLoneCr();
    void enterTwiceSendsTwiceAndKeepsTheLineSelected();

    void connectButtonUsesThePortAndRateShown();
    void connectReleasesThePeerFirst();
    void failedConnectLeavesTheButtonConnecting();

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
    // The one-port rule with a main window, for the tests that have one.
    std::unique_ptr<PortArbiter> arbiter_;
    std::unique_ptr<PeerWindow> peer_;
    std::unique_ptr<TerminalWindow> form_;
    std::unique_ptr<Controls> c_;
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
    c_ = std::make_unique<Controls>(*form_);
    QVERIFY(c_->AllFound());
    log_.clear();
    platform_->onMessage = [this](const MessageBoxRequest& request) {
        log_ << QStringLiteral("box ") + QString::fromStdString(request.caption);
    };
}

void TerminalWindowTest::cleanup()
{
    c_.reset();
    // The window's session leaves the arbiter as it goes.
    form_.reset();
    if (peer_ != nullptr)
        arbiter_->Leave(*peer_);
    peer_.reset();
    arbiter_.reset();
    pty_.reset();
    config_.reset();
    platform_.reset();
}

void TerminalWindowTest::connectForm()
{
    c_->ConnectButton->click();
    QVERIFY(form_->Session().IsConnected());
}

bool TerminalWindowTest::waitForHistory(const QString& expected)
{
    return QTest::qWaitFor([&] { return history(*form_) == expected; }, kWaitMs);
}

void TerminalWindowTest::designedControls()
{
    TerminalWindow& form = *form_;
    const Controls& c = *c_;
    QCOMPARE(form.objectName(), QStringLiteral("HexForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral(" "));
    QCOMPARE(form.size(), QSize(1006, 331));
    for (QWidget* control : c.Widgets())
        QCOMPARE(control->parentWidget(), &form);
    QCOMPARE(c.Label1->text(), QStringLiteral("Com:"));
    QCOMPARE(c.Label2->text(), QStringLiteral("Baud Rate:"));
    QCOMPARE(c.PortEdit->text(), QStringLiteral("5"));
    QCOMPARE(c.BaudCombo->count(), 9);
    QCOMPARE(c.BaudCombo->currentText(), QStringLiteral("9600"));
    QCOMPARE(c.BaudCombo->itemText(8), QStringLiteral("256000"));
    QVERIFY(!c.BaudCombo->isEditable());
    QCOMPARE(c.ConnectButton->text(), QStringLiteral("Connect"));
    QCOMPARE(c.FormatRadios->title(), QStringLiteral("Format"));
    QCOMPARE(c.FormatButtons->checkedId(), 1);
    QCOMPARE(form.Session().Format(), kHex8);
    const QStringList formats = {"8-Bit ASCII", "8-Bit Hex", "7-Bit ASCII", "7-Bit Hex"};
    for (int i = 0; i < 4; ++i) {
        QAbstractButton* radio = c.FormatButtons->button(i);
        QCOMPARE(radio->text(), formats[i]);
        QCOMPARE(radio->objectName(), QStringLiteral("FormatRadio%1").arg(i));
        QCOMPARE(radio->parentWidget(), c.FormatRadios);
    }
    QCOMPARE(c.Button1->text(), QStringLiteral("Clear History"));
    QCOMPARE(c.MainRich->palette().color(QPalette::Base), QColor(Qt::white));
    // A vertical scroll bar; lines wrap instead of scrolling sideways.
    QCOMPARE(c.MainRich->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(c.MainRich->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!form.Session().IsConnected());
    QVERIFY(!form.isVisible());
    QVERIFY(!form.Session().IsShown());
}

void TerminalWindowTest::anchorsFollowTheWindowSize()
{
    TerminalWindow& form = *form_;
    const Controls& c = *c_;
    QCOMPARE(c.MainRich->geometry(), QRect(8, 40, 990, 255));
    QCOMPARE(c.LineEdit->geometry(), QRect(8, 302, 990, 21));
    QCOMPARE(c.FormatRadios->geometry(), QRect(564, 0, 321, 33));
    QCOMPARE(c.Button1->geometry(), QRect(892, 8, 105, 21));
    QCOMPARE(c.Label1->geometry(), QRect(8, 8, 33, 21));
    QCOMPARE(c.Label2->geometry(), QRect(88, 8, 57, 21));
    QCOMPARE(c.BaudCombo->geometry(), QRect(144, 8, 97, 21));

    // A hidden window hears of its new size only when it is shown.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(1106, 431);
    QTRY_COMPARE(c.MainRich->geometry(), QRect(8, 40, 1090, 355));
    QCOMPARE(c.LineEdit->geometry(), QRect(8, 402, 1090, 21));
    QCOMPARE(c.FormatRadios->geometry(), QRect(664, 0, 321, 33));
    QCOMPARE(c.Button1->geometry(), QRect(992, 8, 105, 21));
    QCOMPARE(c.ConnectButton->geometry(), QRect(250, 8, 113, 21));
    QCOMPARE(c.PortEdit->geometry(), QRect(40, 8, 33, 21));
}

void TerminalWindowTest::tabOrder()
{
    TerminalWindow& form = *form_;
    const Controls& c = *c_;
    const QList<QWidget*> expected = {c.LineEdit,
                                      c.MainRich,
                                      c.PortEdit,
                                      c.BaudCombo,
                                      c.ConnectButton,
                                      c.FormatButtons->button(0),
                                      c.FormatButtons->button(1),
                                      c.FormatButtons->button(2),
                                      c.FormatButtons->button(3),
                                      c.Button1};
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
    const QStringList visited = test::TabRound(c_->LineEdit);
    QCOMPARE(visited, (QStringList{"LineEdit", "MainRich", "PortEdit", "BaudCombo", "ConnectButton",
                                   c_->FormatButtons->button(1)->objectName(), "Button1"}));
    QCOMPARE(c_->MainRich->HistoryText(), QString());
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

    c_->FormatButtons->button(format)->click();
    form_->Session().LineReceived(received.toStdString());
    QCOMPARE(history(*form_), shown);
    QCOMPARE(runs(*form_).first().colour, kBlackColour);
}

void TerminalWindowTest::formatChoiceAndSessionAgree()
{
    TerminalSession& session = form_->Session();
    session.LineReceived("A\r");
    c_->FormatButtons->button(0)->click();
    QCOMPARE(session.Format(), kAscii8);
    // Changing the format does not redraw earlier lines.
    QCOMPARE(history(*form_), QStringLiteral("41 0D \n"));
    session.LineReceived("A");
    // A format chosen in the session shows in the choices.
    session.SetFormat(kHex7);
    QCOMPARE(c_->FormatButtons->checkedId(), 3);
    session.LineReceived("\xC1");
    QCOMPARE(history(*form_), QStringLiteral("41 0D \nA\n41 \n"));
}

void TerminalWindowTest::floodIsShownCompleteAndInOrder_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("shown");

    // Lines of many rows, hexadecimal and text, with and without line breaks.
    QTest::newRow("8-bit hex") << 1 << flood("random", 40000) << true;
    QTest::newRow("7-bit hex") << 3 << flood("random", 40000) << true;
    QTest::newRow("8-bit ascii, CR LF lines") << 0 << flood("crlf", 100000) << true;
    QTest::newRow("7-bit ascii, one endless line") << 2 << flood("lf", 100000) << true;
    QTest::newRow("8-bit hex, window hidden") << 1 << flood("random", 40000) << false;
}

void TerminalWindowTest::floodIsShownCompleteAndInOrder()
{
    QFETCH(int, format);
    QFETCH(QByteArray, received);
    QFETCH(bool, shown);

    if (shown) {
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    form_->Session().SetFormat(static_cast<DisplayFormat>(format));
    const QString expected =
        shownAs(received, format) + QLatin1Char('\n') + shownAs("AT", format) + QLatin1Char('\n');

    // The view reads the history as it draws: the flood is there in full once received, and the
    // user's line comes after it.
    form_->Session().LineReceived(received.toStdString());
    QCOMPARE(c_->MainRich->HistoryText(), shownAs(received, format) + QLatin1Char('\n'));
    c_->LineEdit->setText(QStringLiteral("AT"));
    QTest::keyClick(c_->LineEdit, Qt::Key_Return);
    QCOMPARE(c_->MainRich->HistoryText(), expected);
    // Following the newest line: the last rows are in sight, the user's line just above the empty
    // row where the next one goes.
    if (shown) {
        QVERIFY(c_->MainRich->FollowsBottom());
        const QList<HistoryView::Row> visible = c_->MainRich->VisibleRows();
        QVERIFY(visible.size() >= 2);
        QCOMPARE(visible.at(visible.size() - 2).text, shownAs("AT", format));
        QCOMPARE(visible.last().text, QString());
    }

    // In its colours: all received text black, the sent line blue.
    const QList<Run> colours = runs(*form_);
    QCOMPARE(colours.last().text, shownAs("AT", format));
    QCOMPARE(colours.last().colour, kBlueColour);
    for (qsizetype i = 0; i + 1 < colours.size(); ++i)
        QCOMPARE(colours[i].colour, kBlackColour);

    // Wrapped as if each line were one paragraph, and copied as it came.
    if (shown)
        QCOMPARE(drawnLines(*form_), drawnAsParagraphs(*form_, expected));
    c_->MainRich->selectAll();
    c_->MainRich->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // Clear History empties the view, however much it held.
    form_->Session().LineReceived(received.toStdString());
    c_->Button1->click();
    QCOMPARE(history(*form_), QString());
    QCOMPARE(drawnLines(*form_), QStringList{QString()});
    QVERIFY(!c_->MainRich->HasSelection());
    form_->Session().LineReceived("\r");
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
                                    << int(TerminalSession::kHistoryBounds.characters) << false;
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
    if (limit != int(TerminalSession::kHistoryBounds.characters))
        form_->SetHistoryLimit(limit);
    form_->Session().SetFormat(static_cast<DisplayFormat>(format));
    // The limit holds whenever the window gets to answer, not only at the end. (The length of
    // the history's plain text, without copying it.)
    const auto size = [this] { return int(c_->MainRich->Characters()); };
    int largest = 0;
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, this, [&] { largest = std::max(largest, size()); });
    watcher.start();
    for (const QByteArray& delivery : received) {
        form_->Session().LineReceived(delivery.toStdString());
        QCoreApplication::processEvents();
    }
    watcher.stop();
    QCOMPARE(size(), history(*form_).size());
    largest = std::max(largest, size());
    QVERIFY2(largest <= limit, qPrintable(QStringLiteral("%1 characters kept").arg(largest)));

    const QString all = historyOf(received, format);
    const QString kept = c_->MainRich->HistoryText();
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
    // What is left of a long line is still copied as one, and drawn as the end of the line: the
    // rows it had, the first of them without what went.
    c_->MainRich->selectAll();
    c_->MainRich->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), kept);
    if (shown) {
        const QStringList drawn = drawnLines(*form_);
        const QStringList whole = drawnAsParagraphs(*form_, all);
        QCOMPARE(drawn.mid(1), whole.mid(whole.size() - drawn.size() + 1));
        QVERIFY(whole.at(whole.size() - drawn.size()).endsWith(drawn.first()));
        QVERIFY(!drawn.first().isEmpty());
    }

    // Save History, from the history's context menu, writes the newest bytes received, within
    // the same limit in bytes.
    const QByteArray bytes = received.join();
    const std::string path = config_->Folder("saved") + "/received.bin";
    platform_->saveAnswers.push_back(path);
    test::ChooseFromContextMenu(c_->MainRich, QStringLiteral("Save History..."));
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
    form_->SetHistoryLineLimit(100);
    form_->Session().SetFormat(kAscii8);
    QByteArrayList received;
    for (int i = 0; i < 1000; ++i)
        received << (i % 3 == 0 ? QByteArray() : QByteArray::number(i));
    for (const QByteArray& delivery : received)
        form_->Session().LineReceived(delivery.toStdString());

    // At most 100 lines, and the empty row where the next one goes.
    QVERIFY(c_->MainRich->RowCount() <= 101);
    const QString all = historyOf(received, 0);
    const QString kept = c_->MainRich->HistoryText();
    QVERIFY2(all.endsWith(kept), "the history does not end with the newest lines");
    QVERIFY(kept.count(QLatin1Char('\n')) > 50);
    QCOMPARE(all.at(all.size() - kept.size() - 1), QLatin1Char('\n'));
}

void TerminalWindowTest::enterOnEmptyLineSendsLoneCr()
{
    connectForm();
    QTest::keyClick(c_->LineEdit, Qt::Key_Return);
    QString sent;
    QVERIFY(QTest::qWaitFor(
        [&] { return !(sent += QString::fromLatin1(pty_->ReadAvailable())).isEmpty(); }, kWaitMs));
    QCOMPARE(sent, QStringLiteral("\r"));
    // An empty line in the history, and nothing typed into the box.
    QCOMPARE(history(*form_), QStringLiteral("\n"));
    QCOMPARE(c_->LineEdit->text(), QString());
}

void TerminalWindowTest::enterTwiceSendsTwiceAndKeepsTheLineSelected()
{
    connectForm();
    QTest::keyClicks(c_->LineEdit, QStringLiteral("AT"));
    QTest::keyClick(c_->LineEdit, Qt::Key_Return);
    QTest::keyClick(c_->LineEdit, Qt::Key_Enter); // the keypad's Enter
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
    QCOMPARE(c_->LineEdit->text(), QStringLiteral("AT"));
    QCOMPARE(c_->LineEdit->selectedText(), QStringLiteral("AT"));

    // A reply lands below in black.
    pty_->Write("OK");
    QVERIFY(waitForHistory(QStringLiteral("41 54 \n41 54 \n4F 4B \n")));
    QCOMPARE(runs(*form_).last().colour, kBlackColour);
}

void TerminalWindowTest::connectButtonUsesThePortAndRateShown()
{
    c_->PortEdit->setText(QStringLiteral("$5"));
    c_->BaudCombo->setCurrentText(QStringLiteral("57600"));
    QCOMPARE(c_->BaudCombo->currentText(), QStringLiteral("57600"));
    connectForm();

    const TerminalLink& link = form_->Session().Link();
    QCOMPARE(link.DeviceFrame(), (SerialFrame{57600, 8, SerialFrame::Parity::None, 1}));
    QCOMPARE(link.DevicePath(), pty_->SlavePath());
    QCOMPARE(pty_->SlaveBaud(), 57600L);
    QCOMPARE(c_->ConnectButton->text(), QStringLiteral("Disconnect"));
    QVERIFY(platform_->messages.empty());

    // The same button disconnects now, and connects again after that.
    c_->ConnectButton->click();
    QVERIFY(!form_->Session().IsConnected());
    QCOMPARE(c_->ConnectButton->text(), QStringLiteral("Connect"));
    PodLink other;
    QVERIFY(other.Connect(kPort));
    other.Disconnect();
    connectForm();
    QCOMPARE(c_->ConnectButton->text(), QStringLiteral("Disconnect"));
}

void TerminalWindowTest::connectReleasesThePeerFirst()
{
    // The main window holds the very port the terminal wants; ports are exclusive, so the
    // terminal's connect can only succeed if the main window let go first.
    arbiter_ = std::make_unique<PortArbiter>();
    peer_ = std::make_unique<PeerWindow>(log_);
    PeerWindow& peer = *peer_;
    arbiter_->Join(peer);
    QVERIFY(peer.Link.Connect(kPort));
    form_->SetPortArbiter(*arbiter_);
    c_->BaudCombo->setCurrentText(QStringLiteral("19200"));

    c_->ConnectButton->click();
    QCOMPARE(peer.releases, 1);
    QVERIFY(!peer.HoldsPort());
    QVERIFY2(form_->Session().IsConnected(), qPrintable(log_.join(QLatin1Char(','))));
    QVERIFY(platform_->messages.empty());
    QCOMPARE(pty_->SlaveBaud(), 19200L);

    // The other way round: the main window's connect releases this window as its Disconnect
    // button would.
    arbiter_->MakeWayFor(peer);
    QVERIFY(!form_->Session().IsConnected());
    QCOMPARE(c_->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(peer.Link.Connect(kPort));
}

void TerminalWindowTest::failedConnectLeavesTheButtonConnecting()
{
    c_->PortEdit->setText(QStringLiteral("abc"));
    c_->ConnectButton->click();
    QCOMPARE(log_, QStringList{QStringLiteral("box Vandrel")});
    QCOMPARE(QString::fromStdString(platform_->messages.at(0).text),
             QStringLiteral("'abc' is not a valid integer value."));
    QCOMPARE(c_->ConnectButton->text(), QStringLiteral("Connect"));

    // Still the connect handler: a second click tries again rather than disconnecting.
    c_->PortEdit->setText(QString::number(kMissingPort));
    c_->ConnectButton->click();
    QCOMPARE(log_, (QStringList{QStringLiteral("box Vandrel"), QStringLiteral("box Com Error")}));
    QVERIFY(!form_->Session().IsConnected());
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

    form_->Session().LineReceived("one\r");
    form_->Session().LineReceived("two");
    QVERIFY(!history(*form_).isEmpty());
    QWidget* target = form_->findChild<QWidget*>(focused);
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key_Escape);
    QCOMPARE(history(*form_), QString());
    QCOMPARE(form_->Session().ReceivedBytes(), std::string());

    // The button does the same.
    form_->Session().LineReceived("three");
    c_->Button1->click();
    QCOMPARE(history(*form_), QString());
    QCOMPARE(form_->Session().ReceivedBytes(), std::string());
}

void TerminalWindowTest::closingHidesAndKeepsPortAndHistory()
{
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(form_->Session().IsShown());
    connectForm();
    pty_->Write("1");
    QVERIFY(waitForHistory(QStringLiteral("31 \n")));

    QVERIFY(form_->close());
    // Hidden, not destroyed, and never what ends the program (the main window's close does).
    QVERIFY(!form_->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!form_->testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!form_->isVisible());
    QVERIFY(!form_->Session().IsShown());
    QVERIFY(form_->Session().IsConnected());

    // Hidden but connected: the text is kept, the window stays hidden.
    pty_->Write("2");
    QVERIFY(waitForHistory(QStringLiteral("31 \n32 \n")));
    QVERIFY(!form_->isVisible());

    // Shown again (F6): the same connection, the same history.
    form_->show();
    QVERIFY(form_->Session().IsShown());
    QVERIFY(form_->Session().IsConnected());
    QCOMPARE(c_->ConnectButton->text(), QStringLiteral("Disconnect"));
    QCOMPARE(history(*form_), QStringLiteral("31 \n32 \n"));
    pty_->Write("3");
    QVERIFY(waitForHistory(QStringLiteral("31 \n32 \n33 \n")));
}

void TerminalWindowTest::receivingFocusesLineBoxWithoutSpoilingTyping()
{
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    c_->LineEdit->setText(QStringLiteral("ATZ"));

    // Focus elsewhere in the window: received text brings it to the line box, all selected.
    c_->PortEdit->setFocus();
    form_->Session().LineReceived("x");
    QCOMPARE(form_->focusWidget(), c_->LineEdit);
    QCOMPARE(c_->LineEdit->selectedText(), QStringLiteral("ATZ"));

    // Someone typing in the line box keeps the caret where it is.
    c_->LineEdit->deselect();
    c_->LineEdit->setCursorPosition(1);
    form_->Session().LineReceived("y");
    QCOMPARE(form_->focusWidget(), c_->LineEdit);
    QVERIFY(!c_->LineEdit->hasSelectedText());
    QCOMPARE(c_->LineEdit->cursorPosition(), 1);

    // Hidden, the window leaves the focus alone.
    form_->hide();
    c_->PortEdit->setFocus();
    form_->Session().LineReceived("z");
    QCOMPARE(form_->focusWidget(), c_->PortEdit);
}

QTEST_MAIN(TerminalWindowTest)
#include "tst_terminalwindow.moc"
