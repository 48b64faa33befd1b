// The terminal window through an RS-485 adapter that hears itself: with COM5's echo
// suppressed in devices.ini, what the history shows as received is the Pod's alone.

#include "FakePlatform.h"
#include "PodPresets.h"
#include "Pty.h"
#include "QtPodSimulator.h"
#include "TestConfig.h"
#include "terminal/HistoryView.h"
#include "terminal/TerminalWindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace vandrel;
using namespace vandrel::test;

class Rs485TerminalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theHistoryShowsThePodsAnswerOnly_data();
    void theHistoryShowsThePodsAnswerOnly();
};

void Rs485TerminalTest::theHistoryShowsThePodsAnswerOnly_data()
{
    QTest::addColumn<bool>("suppress");
    QTest::newRow("as today") << false;
    QTest::newRow("suppressed") << true;
}

void Rs485TerminalTest::theHistoryShowsThePodsAnswerOnly()
{
    QFETCH(bool, suppress);
    FakePlatform platform;
    TestConfig config;
    podsim::Pty pty;
    podsim::PodOptions options = WholeLinePod();
    options.busEcho = true;
    podsim::QtPodSimulator pod(pty, options);
    config.WriteFile("config/vandrel/devices.ini",
                     "[ports]\n5=" + pty.SlavePath() +
                         "\n[COM5]\necho=" + (suppress ? "suppress" : "off") + "\n");
    TerminalWindow form;
    form.findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QStringLiteral("5"));
    form.findChild<QPushButton*>(QStringLiteral("ConnectButton"))->click();
    QVERIFY(form.Session().IsConnected());
    auto* line = form.findChild<QLineEdit*>(QStringLiteral("LineEdit"));
    line->setText(QStringLiteral("V"));
    QTest::keyClick(line, Qt::Key_Return);
    QTRY_COMPARE(pod.VersionQueries(), 1);

    // The received text is black, what the user sent blue.
    const auto received = [&] {
        QString text;
        auto* history = form.findChild<HistoryView*>(QStringLiteral("MainRich"));
        for (const HistoryView::Row& row : history->Rows()) {
            if (row.colour == QColor(0, 0, 0))
                text += row.text;
        }
        return text;
    };
    // In the window's first format, bytes in hexadecimal: "V" CR is 56 0D, the Pod's "30" 33 30.
    QTRY_VERIFY(received().contains(QStringLiteral("33 30 ")));
    QCOMPARE(received(), suppress ? QStringLiteral("33 30 ") : QStringLiteral("56 0D 33 30 "));
}

QTEST_MAIN(Rs485TerminalTest)
#include "tst_terminal_rs485.moc"
