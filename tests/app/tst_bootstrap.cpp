// The bootstrap group as the window shows it: the configuration read through the drive map at
// start-up, the boxes' states on screen, and paths kept byte for byte in the labels. How the
// configuration is read and when the option is offered is tested without widgets in
// tests/core/session/pod/bootstrap_test.cpp.

#include "MainWindowFixture.h"
#include "widgets/WidgetServices.h"

using namespace vandrel;
using namespace vandrel::test;
using namespace std::string_literals;

class BootstrapTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void offersTheOptionWhenBothFilesExist();
    void aMissingFileChosenByHandEnablesTheOption();
    void checkingTheOptionGreysTheHighBootBox();
    void pathsAreKeptAsBytes_data();
    void pathsAreKeptAsBytes();

private:
    // Drive P: holds the configuration; drive C: the firmware files it names.
    void writeConfiguration(const std::string& text);
    std::string firmware(const std::string& name);

    std::unique_ptr<MainWindowFixture> f_;
    std::string driveC_;
};

void BootstrapTest::init()
{
    f_ = std::make_unique<MainWindowFixture>();
    f_->config.MapDrive('P', f_->config.Folder("p"));
    driveC_ = f_->config.Folder("c");
    f_->config.MapDrive('C', driveC_);
}

void BootstrapTest::cleanup()
{
    f_.reset();
}

void BootstrapTest::writeConfiguration(const std::string& text)
{
    f_->config.WriteFile("p/Bootstrap.ini", text);
}

std::string BootstrapTest::firmware(const std::string& name)
{
    f_->config.WriteFile("c/fw/" + name, ":00000001FF\r\n");
    return "C:\\fw\\" + name;
}

void BootstrapTest::offersTheOptionWhenBothFilesExist()
{
    const std::string boot = firmware("boot.hex");
    const std::string high = firmware("high.hex");
    writeConfiguration("[Bootstrapping]\r\nBootstrapPath=" + boot + "\r\nhighbootpath=" + high +
                       "\r\nBootstrapVer=1.2\r\n");
    QVERIFY(f_->Open());
    QCOMPARE(f_->Label("BootstrapPathLabel")->text().toStdString(), boot);
    QCOMPARE(f_->Label("HighBootPathLabel")->text().toStdString(), high);
    QCOMPARE(f_->Edit("BootstrapVerEdit")->text(), "1.2");
    QVERIFY(f_->Check("BootstrapCheck")->isEnabled());
    QVERIFY(!f_->Check("BootstrapCheck")->isChecked());
    QVERIFY(f_->Check("HighBootCheck")->isEnabled());
}

void BootstrapTest::aMissingFileChosenByHandEnablesTheOption()
{
    const std::string boot = firmware("boot.hex");
    writeConfiguration("[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + boot + "\nHIGHBOOTPATH=C:\\gone.hex\n");
    QVERIFY(f_->Open());
    QCOMPARE(f_->Label("HighBootPathLabel")->text(), "C:\\gone.hex");
    QVERIFY(!f_->Check("BootstrapCheck")->isEnabled());

    // Chosen through the drive map's C:.
    firmware("high.hex");
    f_->platform.fileAnswers.push_back(driveC_ + "/fw/high.hex");
    f_->Button("Button2")->click();
    QCOMPARE(f_->platform.fileRequests.back().initialFolder, "C:\\"s);
    QCOMPARE(f_->Label("HighBootPathLabel")->text().toStdString(), driveC_ + "/fw/high.hex");
    QVERIFY(f_->Check("BootstrapCheck")->isEnabled());
}

void BootstrapTest::checkingTheOptionGreysTheHighBootBox()
{
    writeConfiguration("[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + firmware("b.hex") +
                       "\nHIGHBOOTPATH=" + firmware("h.hex") + "\n");
    QVERIFY(f_->Open());
    QCheckBox* highBoot = f_->Check("HighBootCheck");
    QCheckBox* bootstrap = f_->Check("BootstrapCheck");
    highBoot->click();
    bootstrap->click();
    QVERIFY(bootstrap->isChecked());
    QVERIFY(!highBoot->isEnabled());
    bootstrap->click();
    QVERIFY(highBoot->isEnabled());
    QVERIFY(highBoot->isChecked());
}

void BootstrapTest::pathsAreKeptAsBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Latin-1 o-umlaut, not UTF-8") << QByteArray("b\xF6ot.hex");
    QTest::newRow("UTF-8 o-umlaut") << QByteArray("b\xC3\xB6ot.hex");
    QTest::newRow("bytes that are no text at all") << QByteArray("\xFF\xFE\x80.hex");
}

void BootstrapTest::pathsAreKeptAsBytes()
{
    QFETCH(QByteArray, name);
    const std::string boot = firmware(name.toStdString());
    const std::string high = firmware("high-" + name.toStdString());
    writeConfiguration("[BOOTSTRAPPING]\r\nBOOTSTRAPPATH=" + boot + "\r\nHIGHBOOTPATH=" + high +
                       "\r\n");
    QVERIFY(f_->Open());
    QLabel* bootLabel = f_->Label("BootstrapPathLabel");

    // What a label holds is read back as the very bytes, so both files are found.
    QCOMPARE(ByteCaption(bootLabel), boot);
    QCOMPARE(ByteCaption(f_->Label("HighBootPathLabel")), high);
    QVERIFY(f_->Check("BootstrapCheck")->isEnabled());

    // And a file chosen by hand keeps its bytes too.
    const std::string other = firmware("other-" + name.toStdString());
    f_->platform.fileAnswers.push_back(other);
    f_->Button("Button1")->click();
    QCOMPARE(ByteCaption(bootLabel), other);
    QCOMPARE(f_->platform.fileRequests.back().fileName, boot);
    QVERIFY(f_->Check("BootstrapCheck")->isEnabled());
}

QTEST_MAIN(BootstrapTest)
#include "tst_bootstrap.moc"
