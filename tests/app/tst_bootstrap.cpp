#include "MainWindowFixture.h"
#include "common/ByteText.h"
#include "upload/BootstrapIni.h"
#include "widgets/WidgetServices.h"

using namespace vandrel;
using namespace vandrel::test;
using namespace std::string_literals;

namespace {

QString shown(const std::optional<std::string>& value)
{
    return value ? QString::fromStdString(*value) : QStringLiteral("<none>");
}

} // namespace

class BootstrapTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void parsesTheConfiguration_data();
    void parsesTheConfiguration();
    void offersTheOptionWhenBothFilesExist();
    void missingFileChosenByHandEnablesTheOption();
    void checkingTheOptionGreysTheHighBootBox();
    void cancelledChoiceChangesNothing();
    void withoutConfigurationTheOptionStartsOff();
    void aFolderInPlaceOfTheFileIsNoConfiguration();
    void anUnreadableConfigurationIsAnEmptyOne();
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

void BootstrapTest::parsesTheConfiguration_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("bootstrap");
    QTest::addColumn<QString>("highBoot");

    QTest::newRow("mixed case, CR LF")
        << "[Bootstrapping]\r\nBootstrapPath=C:\\fw\\boot.hex\r\nhighbootpath=C:\\fw\\high.hex"
           "\r\nBootstrapVer=1.2\r\n"
        << "1.2"
        << "C:\\fw\\boot.hex"
        << "C:\\fw\\high.hex";
    QTest::newRow("blanks around = make another key")
        << "[BOOTSTRAPPING]\nBOOTSTRAPPATH = C:\\b.hex\nBOOTSTRAPVER= 2\n"
        << " 2"
        << "<none>"
        << "<none>";
    QTest::newRow("value keeps a further =")
        << "[BOOTSTRAPPING]\nBOOTSTRAPPATH=C:\\fw\\a=b.hex\nHIGHBOOTPATH=\n"
        << "<none>"
        << "C:\\fw\\a=b.hex"
        << "";
    QTest::newRow("pairs outside the section are ignored")
        << "BOOTSTRAPVER=0\n[Other]\nBOOTSTRAPVER=1\n[ BOOTSTRAPPING]\nBOOTSTRAPVER=2\n"
        << "<none>"
        << "<none>"
        << "<none>";
    QTest::newRow("a later section wins")
        << "[bootstrapping]\rBOOTSTRAPVER=1\rBOOTSTRAPPATH=first\r[x]\r[BootStrapping]\r"
           "BOOTSTRAPVER=2\r"
        << "2"
        << "first"
        << "<none>";
    QTest::newRow("comments only in the first column")
        << "[BOOTSTRAPPING]\n;BOOTSTRAPVER=1\n ;BOOTSTRAPVER=2\nBOOTSTRAPVER=3\n;x=y\n"
        << "3"
        << "<none>"
        << "<none>";
    QTest::newRow("a line without = is skipped")
        << "[BOOTSTRAPPING]\nBOOTSTRAPVER\n\nBOOTSTRAPVER=4\n"
        << "4"
        << "<none>"
        << "<none>";
}

void BootstrapTest::parsesTheConfiguration()
{
    QFETCH(QString, text);
    QFETCH(QString, version);
    QFETCH(QString, bootstrap);
    QFETCH(QString, highBoot);

    const std::string bytes = text.toStdString();
    const BootstrapSettings settings = ParseBootstrapIni(SplitTextLines(bytes));
    QCOMPARE(shown(settings.version), version);
    QCOMPARE(shown(settings.bootstrapPath), bootstrap);
    QCOMPARE(shown(settings.highBootPath), highBoot);
}

void BootstrapTest::offersTheOptionWhenBothFilesExist()
{
    const std::string boot = firmware("boot.hex");
    const std::string high = firmware("high.hex");
    writeConfiguration("[Bootstrapping]\r\nBootstrapPath=" + boot + "\r\nhighbootpath=" + high +
                       "\r\nBootstrapVer=1.2\r\n");
    QVERIFY(f_->Open());
    MainWindow& form = *f_->form;
    QCOMPARE(form.BootstrapPathLabel->text().toStdString(), boot);
    QCOMPARE(form.HighBootPathLabel->text().toStdString(), high);
    QCOMPARE(form.BootstrapVerEdit->text(), "1.2");
    QVERIFY(form.BootstrapCheck->isEnabled());
    QVERIFY(!form.BootstrapCheck->isChecked());
    QVERIFY(form.HighBootCheck->isEnabled());
}

void BootstrapTest::missingFileChosenByHandEnablesTheOption()
{
    const std::string boot = firmware("boot.hex");
    writeConfiguration("[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + boot + "\nHIGHBOOTPATH=C:\\gone.hex\n");
    QVERIFY(f_->Open());
    MainWindow& form = *f_->form;
    QCOMPARE(form.HighBootPathLabel->text(), "C:\\gone.hex");
    QVERIFY(!form.BootstrapCheck->isEnabled());

    const std::string high = driveC_ + "/fw/high.hex";
    firmware("high.hex");
    f_->platform.fileAnswers.push_back(high);
    form.Button2->click();
    QCOMPARE(f_->platform.fileRequests.back().fileName, "C:\\gone.hex"s);
    QCOMPARE(f_->platform.fileRequests.back().initialFolder, "C:\\"s);
    QCOMPARE(form.HighBootPathLabel->text().toStdString(), high);
    QVERIFY(form.BootstrapCheck->isEnabled());
    // The choice of bootstrap files is no step of the guidance.
    QCOMPARE(int(form.GuidanceStep), 0);
}

void BootstrapTest::checkingTheOptionGreysTheHighBootBox()
{
    writeConfiguration("[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + firmware("b.hex") +
                       "\nHIGHBOOTPATH=" + firmware("h.hex") + "\n");
    QVERIFY(f_->Open());
    MainWindow& form = *f_->form;
    form.HighBootCheck->setChecked(true);
    form.BootstrapCheck->click();
    QVERIFY(form.BootstrapCheck->isChecked());
    QVERIFY(!form.HighBootCheck->isEnabled());
    form.BootstrapCheck->click();
    QVERIFY(form.HighBootCheck->isEnabled());
    QVERIFY(form.HighBootCheck->isChecked());
}

void BootstrapTest::cancelledChoiceChangesNothing()
{
    const std::string boot = firmware("boot.hex");
    writeConfiguration("[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + boot + "\n");
    QVERIFY(f_->Open());
    MainWindow& form = *f_->form;
    form.Button1->click();
    form.Button2->click();
    QCOMPARE(f_->platform.fileRequests.size(), std::size_t(2));
    QCOMPARE(f_->platform.fileRequests[0].fileName, boot);
    QCOMPARE(f_->platform.fileRequests[0].title, "Vandrel: Select a HEX file to load"s);
    QCOMPARE(form.BootstrapPathLabel->text().toStdString(), boot);
    QCOMPARE(form.HighBootPathLabel->text(), "");
    QVERIFY(!form.BootstrapCheck->isEnabled());
}

void BootstrapTest::withoutConfigurationTheOptionStartsOff()
{
    QVERIFY(f_->Open());
    MainWindow& form = *f_->form;
    QVERIFY(!form.BootstrapCheck->isEnabled());
    QVERIFY(form.HighBootCheck->isEnabled());
    QCOMPARE(form.BootstrapVerEdit->text(), "");
    form.Button1->click();
    QCOMPARE(f_->platform.fileRequests.size(), std::size_t(1));
    QCOMPARE(f_->platform.fileRequests[0].fileName, ""s);
    QCOMPARE(f_->platform.fileRequests[0].initialFolder, ""s);
}

void BootstrapTest::aFolderInPlaceOfTheFileIsNoConfiguration()
{
    f_->config.Folder("p/Bootstrap.ini");
    QVERIFY(f_->Open());
    QVERIFY(!f_->form->BootstrapCheck->isEnabled());
    QVERIFY(f_->platform.messages.empty());
}

void BootstrapTest::anUnreadableConfigurationIsAnEmptyOne()
{
    writeConfiguration("[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + firmware("b.hex") +
                       "\nHIGHBOOTPATH=" + firmware("h.hex") + "\nBOOTSTRAPVER=9\n");
    f_->platform.unreadable.insert("P:\\Bootstrap.ini");
    QVERIFY(f_->Open());
    MainWindow& form = *f_->form;
    QCOMPARE(form.BootstrapPathLabel->text(), "");
    QCOMPARE(form.BootstrapVerEdit->text(), "");
    QVERIFY(!form.BootstrapCheck->isEnabled());
    QVERIFY(form.HighBootCheck->isEnabled());
    QVERIFY(f_->platform.messages.empty());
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
    MainWindow& form = *f_->form;

    // What a label holds is read back as the very bytes, so both files are found.
    QCOMPARE(ByteCaption(form.BootstrapPathLabel), boot);
    QCOMPARE(ByteCaption(form.HighBootPathLabel), high);
    QVERIFY(form.BootstrapCheck->isEnabled());

    // And a file chosen by hand keeps its bytes too.
    const std::string other = firmware("other-" + name.toStdString());
    f_->platform.fileAnswers.push_back(other);
    form.Button1->click();
    QCOMPARE(ByteCaption(form.BootstrapPathLabel), other);
    QCOMPARE(f_->platform.fileRequests.back().fileName, boot);
    QVERIFY(form.BootstrapCheck->isEnabled());
}

QTEST_MAIN(BootstrapTest)
#include "tst_bootstrap.moc"
