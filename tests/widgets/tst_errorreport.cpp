#include "FakePlatform.h"
#include "common/Errors.h"
#include "common/IntegerText.h"
#include "platform/PlatformServices.h"
#include "platform/SystemServices.h"
#include "widgets/WidgetServices.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

using namespace vandrel;
using namespace std::string_view_literals;

namespace {

QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// What each row raises at an event boundary.
void raise(const QString& kind, const QByteArray& text)
{
    const std::string message(text.constData(), std::size_t(text.size()));
    if (kind == QLatin1String("parse"))
        ParseInteger(message);
    else if (kind == QLatin1String("file"))
        throw FileError(message);
    else
        throw std::out_of_range(message);
}

} // namespace

class ErrorReportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportCarriesTheWholeMessage_data();
    void reportCarriesTheWholeMessage();
    void boxShowsControlCharacters_data();
    void boxShowsControlCharacters();
    void realBoxShowsTheWholeMessage();
    void headlessReportWritesTheWholeMessage();
};

void ErrorReportTest::reportCarriesTheWholeMessage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("report");

    // A Pod that answers "V" with two NULs: the version field "$" NUL NUL is not a number.
    QTest::newRow("version reply of two NULs")
        << "parse" << bytes("$\0\0"sv) << bytes("'$\0\0' is not a valid integer value."sv);
    QTest::newRow("typed port with a NUL inside")
        << "parse" << bytes("5\0x"sv) << bytes("'5\0x' is not a valid integer value."sv);
    QTest::newRow("file error naming a path with a NUL")
        << "file" << bytes("Cannot open file \"a\0b.hex\""sv)
        << bytes("Cannot open file \"a\0b.hex\""sv);
    // Errors that are not the program's own still go by what().
    QTest::newRow("standard error") << "std" << QByteArray("index") << QByteArray("index.");
}

void ErrorReportTest::reportCarriesTheWholeMessage()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, report);

    test::FakePlatform platform;
    RunGuarded([&] { raise(kind, text); });

    QCOMPARE(platform.messages.size(), std::size_t(1));
    const MessageBoxRequest& box = platform.messages.front();
    QCOMPARE(bytes(box.text), report);
    QCOMPARE(bytes(box.caption), QByteArray("Vandrel"));
    QCOMPARE(box.icon, MessageIcon::Error);
}

void ErrorReportTest::boxShowsControlCharacters_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("NULs") << bytes("'$\0\0' is not a valid integer value."sv)
                          << QStringLiteral("'$\u2400\u2400' is not a valid integer value.");
    QTest::newRow("quoted line end")
        << QByteArray("'$0012\r\n' is not a valid integer value.")
        << QStringLiteral("'$0012\u240D\n' is not a valid integer value.");
    QTest::newRow("lines of a message")
        << QByteArray("Failed to connect\n\nSerial ports:\n  /dev/ttyS0\n")
        << QStringLiteral("Failed to connect\n\nSerial ports:\n  /dev/ttyS0\n");
    QTest::newRow("other control characters")
        << QByteArray("\x01\t\x1B\x1F") << QStringLiteral("\u2401\u2409\u241B\u241F");
    QTest::newRow("plain text unchanged") << QByteArray("Cannot open file \"P:\\a b.hex\".")
                                          << QStringLiteral("Cannot open file \"P:\\a b.hex\".");
    QTest::newRow("UTF-8 path") << QByteArray("\"/fw/gr\xC3\xBC\xC3\x9F.hex\"")
                                << QStringLiteral("\"/fw/gr\u00FC\u00DF.hex\"");
    QTest::newRow("a Latin-1 byte with a NUL")
        << bytes("'\xE9\0' is not a valid integer value."sv)
        << QStringLiteral("'\u00E9\u2400' is not a valid integer value.");
}

void ErrorReportTest::boxShowsControlCharacters()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, shown);

    QCOMPARE(MessageBoxText(std::string(message.constData(), std::size_t(message.size()))), shown);
}

void ErrorReportTest::realBoxShowsTheWholeMessage()
{
    // The desktop's own services: a real message box, closed here as soon as it is open.
    WidgetServices services;
    PlatformServices* previous = InstallPlatform(&services);
    QString text, caption;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        text = box->text();
        caption = box->windowTitle();
        format = box->textFormat();
        icon = box->icon();
        box->accept();
    });
    closer.start();

    RunGuarded([] { ParseInteger(std::string("$\0\0", 3)); });
    closer.stop();
    InstallPlatform(previous);

    QCOMPARE(text, QStringLiteral("'$\u2400\u2400' is not a valid integer value."));
    QCOMPARE(caption, QStringLiteral("Vandrel"));
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(icon, QMessageBox::Critical);
}

void ErrorReportTest::headlessReportWritesTheWholeMessage()
{
    // Command-line tools report on standard error: catch it in a file for the call.
    QTemporaryFile capture;
    QVERIFY(capture.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    SystemServices headless;
    headless.ShowMessage({std::string("'$\0\0' is not a valid integer value.\nsecond line", 47),
                          "Vandrel", MessageIcon::Error, BoxOwner::None, false});
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    capture.seek(0);
    QCOMPARE(QString::fromUtf8(capture.readAll()),
             QString::fromUtf8("Vandrel: '$␀␀' is not a valid integer value.\nsecond line\n"));
}

QTEST_MAIN(ErrorReportTest)
#include "tst_errorreport.moc"
