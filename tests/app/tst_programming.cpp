#include "MainWindowFixture.h"
#include "PodSimulator.h"
#include "widgets/WidgetServices.h"

using namespace vandrel;
using namespace vandrel::test;
using namespace std::string_literals;

namespace {

// Two 16-byte data records and the end record.
const std::string kFirmware = ":100000000102030405060708090A0B0C0D0E0F1068\r\n"
                              ":10001000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF78\r\n"
                              ":00000001FF\r\n";

} // namespace

class ProgrammingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void programWhileDisconnectedOnlyBeeps();
    void cancelledFileChoiceChangesNothing();
    void fileChoiceSetsGuidanceByConnectionAndDetails();
    void secondChoiceOpensInTheFirstFilesFolder();
    void singlePathWithHighBootStartsAt1800AndClearsTheBox();
    void bootstrapPathRunsThreeUploads();
    void failureInStepOneStopsThePath();
    void abortDuringStepTwoEndsThePath();
    void errorPassedOnLeavesTheProgrammingState();
    void closingWhileProgrammingAbortsThenCloses();
    void closingStartsNoFurtherUpload_data();
    void closingStartsNoFurtherUpload();
    void firmwareNamedInBytesThatAreNotUtf8Uploads();

private:
    // A simulated Pod that is ready at once and stays in program mode, in whole-line mode
    // (the per-byte mode's ten-second pause after the checksum is the engine tests' business).
    void startPod(podsim::Failure failure = podsim::Failure::None);
    void connect();
    std::string writeFirmware(const std::string& name);
    void selectFile(const std::string& path);
    void setUpBootstrap();
    // A ready Pod, a connection, a chosen file and the bootstrap option on.
    void readyBootstrapPath(podsim::Failure failure = podsim::Failure::None);
    void checkIdle();

    std::unique_ptr<MainWindowFixture> f_;
    std::unique_ptr<podsim::PodSimulator> pod_;
};

void ProgrammingTest::init()
{
    f_ = std::make_unique<MainWindowFixture>();
    f_->config.MapDrive('P', f_->config.Folder("p"));
    QVERIFY(f_->Open());
}

void ProgrammingTest::cleanup()
{
    f_->form.reset();
    pod_.reset();
    f_.reset();
}

void ProgrammingTest::startPod(podsim::Failure failure)
{
    podsim::PodOptions options;
    options.versionReply = "31";
    options.startInProgramMode = true;
    options.stayInProgramMode = true;
    options.failure = failure;
    pod_ = std::make_unique<podsim::PodSimulator>(f_->pty, options);
}

void ProgrammingTest::connect()
{
    f_->form->ConnectButton->click();
    QVERIFY(f_->form->Connected);
}

std::string ProgrammingTest::writeFirmware(const std::string& name)
{
    return f_->config.WriteFile("p/" + name, kFirmware);
}

void ProgrammingTest::selectFile(const std::string& path)
{
    f_->platform.fileAnswers.push_back(path);
    f_->form->FileButton->click();
}

void ProgrammingTest::setUpBootstrap()
{
    writeFirmware("boot.hex");
    writeFirmware("high.hex");
    f_->platform.fileAnswers.push_back("P:\\boot.hex");
    f_->form->Button1->click();
    f_->platform.fileAnswers.push_back("P:\\high.hex");
    f_->form->Button2->click();
    QVERIFY(f_->form->BootstrapCheck->isEnabled());
    f_->form->BootstrapCheck->click();
}

void ProgrammingTest::readyBootstrapPath(podsim::Failure failure)
{
    startPod(failure);
    connect();
    selectFile(writeFirmware("fw.hex"));
    setUpBootstrap();
}

// After any programming the window is idle again, ready to program the same file once more.
void ProgrammingTest::checkIdle()
{
    MainWindow& form = *f_->form;
    QVERIFY(!form.ComGroup->isHidden());
    QVERIFY(!form.TransmissionGroup->isHidden());
    QVERIFY(form.DoProgramBtn->isEnabled());
    QVERIFY(form.FileButton->isEnabled());
    QVERIFY(!form.StopProgramBtn->isEnabled());
    QCOMPARE(QApplication::focusWidget(), form.DoProgramBtn);
    QVERIFY(!form.HighBootCheck->isChecked());
    QCOMPARE(form.BootstrapStepLabel->text(), "");
}

void ProgrammingTest::programWhileDisconnectedOnlyBeeps()
{
    MainWindow& form = *f_->form;
    selectFile(writeFirmware("fw.hex"));
    const std::uint8_t step = form.GuidanceStep;
    form.DoProgramBtn->click();
    QCOMPARE(f_->platform.beeps, 1);
    QVERIFY(f_->platform.messages.empty());
    QVERIFY(!form.ComGroup->isHidden());
    QVERIFY(!form.TransmissionGroup->isHidden());
    QVERIFY(form.DoProgramBtn->isEnabled());
    QVERIFY(!form.StopProgramBtn->isEnabled());
    QCOMPARE(form.GuidanceStep, step);
}

void ProgrammingTest::cancelledFileChoiceChangesNothing()
{
    MainWindow& form = *f_->form;
    connect();
    form.FileButton->click();
    QCOMPARE(f_->platform.fileRequests.size(), std::size_t(1));
    QCOMPARE(form.PathPanel->text(), "No File Selected");
    QVERIFY(!form.DoProgramBtn->isEnabled());
    QVERIFY(IsBold(form.FileButton));
    QCOMPARE(int(form.GuidanceStep), 4);
}

void ProgrammingTest::fileChoiceSetsGuidanceByConnectionAndDetails()
{
    MainWindow& form = *f_->form;
    const std::string file = writeFirmware("fw.hex");

    // Disconnected at step 2: PROGRAM becomes the next action, the step stays.
    form.PortEdit->clear();
    form.PortEdit->setText("5");
    QCOMPARE(int(form.GuidanceStep), 2);
    selectFile(file);
    QCOMPARE(int(form.GuidanceStep), 2);
    QVERIFY(form.DoProgramBtn->isEnabled());
    QVERIFY(IsBold(form.DoProgramBtn));
    QVERIFY(!IsBold(form.FileButton));
    QCOMPARE(QApplication::focusWidget(), form.DoProgramBtn);
    QCOMPARE(form.PathPanel->text().toStdString(), file);

    connect();
    QCOMPARE(int(form.GuidanceStep), 6);
    selectFile(file);
    QCOMPARE(int(form.GuidanceStep), 6);
    form.BtnDetails->click();
    selectFile(file);
    QCOMPARE(int(form.GuidanceStep), 7);

    // Disconnected above step 3: back to "Connect".
    form.ConnectButton->click();
    form.SetGuidance(5);
    selectFile(file);
    QCOMPARE(int(form.GuidanceStep), 3);
}

void ProgrammingTest::secondChoiceOpensInTheFirstFilesFolder()
{
    const std::string file = writeFirmware("fw.hex");
    selectFile(file);
    f_->form->FileButton->click();
    const auto& requests = f_->platform.fileRequests;
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(requests[0].fileName, "No File Selected"s);
    QCOMPARE(requests[0].initialFolder, ""s);
    QCOMPARE(requests[0].title, "Vandrel: Select a HEX file to load"s);
    QCOMPARE(requests[0].filter,
             "Intel Hex Firmware Files (*.HEX)|*.hex|ORVANE Firmware Files (*.ORV)|*.orv|"
             "Quenmark Firmware Files (*.QNM)|*.qnm|All Files (*.*)|*.*"s);
    QCOMPARE(requests[1].fileName, file);
    QCOMPARE(requests[1].initialFolder, file.substr(0, file.rfind('/') + 1));
}

void ProgrammingTest::singlePathWithHighBootStartsAt1800AndClearsTheBox()
{
    MainWindow& form = *f_->form;
    startPod();
    connect();
    selectFile(writeFirmware("fw.hex"));
    form.HighBootCheck->setChecked(true);

    bool programmingStateSeen = false;
    QObject::connect(pod_.get(), &podsim::PodSimulator::versionQueried, &form, [&] {
        programmingStateSeen = form.ComGroup->isHidden() && form.TransmissionGroup->isHidden() &&
                               form.StopProgramBtn->isEnabled() && !form.FileButton->isEnabled() &&
                               !form.DoProgramBtn->isEnabled() && form.GuidanceStep == 8;
    });
    form.DoProgramBtn->click();

    QVERIFY(programmingStateSeen);
    QCOMPARE(pod_->StartCommand(), "/1800"s);
    QVERIFY(f_->platform.messages.empty());
    QCOMPARE(f_->Status(1), "Programming succeeded");
    QCOMPARE(form.UploadBar->value(), 100);
    QCOMPARE(form.BurnBar->value(), 122);
    checkIdle();

    // The box was cleared: the next PROGRAM starts the firmware at /0000.
    form.DoProgramBtn->click();
    QCOMPARE(pod_->StartCommand(), "/0000"s);
    checkIdle();
}

void ProgrammingTest::bootstrapPathRunsThreeUploads()
{
    MainWindow& form = *f_->form;
    readyBootstrapPath();
    form.HighBootCheck->setChecked(true); // not looked at on this path

    QStringList steps;
    QStringList guidance;
    QStringList starts;
    QList<QRect> stepLabel;
    QList<QRect> stepLabelDesigned;
    QObject::connect(pod_.get(), &podsim::PodSimulator::versionQueried, &form, [&] {
        steps << form.BootstrapStepLabel->text();
        guidance << f_->Status(1);
        // The label keeps its left edge and grows with its text.
        stepLabel << form.BootstrapStepLabel->geometry();
        stepLabelDesigned << QRect(
            456, 16, form.BootstrapStepLabel->fontMetrics().horizontalAdvance(steps.back()), 13);
    });
    QObject::connect(pod_.get(), &podsim::PodSimulator::startCommandReceived, &form,
                     [&] { starts << QString::fromStdString(pod_->StartCommand()); });
    form.DoProgramBtn->click();

    QCOMPARE(steps, (QStringList{"Step 1/3", "Step 2/3", "Step 3/3"}));
    QCOMPARE(stepLabel, stepLabelDesigned);
    QCOMPARE(form.BootstrapStepLabel->geometry(), QRect(456, 16, 3, 13));
    QCOMPARE(guidance.mid(1), (QStringList{"Programming succeeded", "Programming succeeded"}));
    QCOMPARE(starts, (QStringList{"/1800", "/0000", "/0000"}));
    QVERIFY(f_->platform.messages.empty());
    QCOMPARE(f_->Status(1), "Programming succeeded");
    checkIdle();
}

void ProgrammingTest::failureInStepOneStopsThePath()
{
    MainWindow& form = *f_->form;
    readyBootstrapPath(podsim::Failure::WrongChecksum);

    QStringList steps;
    QObject::connect(pod_.get(), &podsim::PodSimulator::versionQueried, &form,
                     [&] { steps << form.BootstrapStepLabel->text(); });
    form.DoProgramBtn->click();

    QCOMPARE(steps, QStringList{"Step 1/3"});
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].caption, "Checksum Error"s);
    QCOMPARE(f_->Status(1), "Programming failed");
    checkIdle();
}

void ProgrammingTest::abortDuringStepTwoEndsThePath()
{
    MainWindow& form = *f_->form;
    readyBootstrapPath();

    int uploads = 0;
    QObject::connect(pod_.get(), &podsim::PodSimulator::versionQueried, &form, [&] { ++uploads; });
    QObject::connect(pod_.get(), &podsim::PodSimulator::recordReceived, &form, [&] {
        if (uploads == 2 && form.StopProgramBtn->isEnabled())
            form.StopProgramBtn->click();
    });
    form.DoProgramBtn->click();

    QCOMPARE(uploads, 2);
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].text, "Programming aborted."s);
    QCOMPARE(f_->platform.messages[0].caption, "Abort"s);
    QCOMPARE(f_->platform.messages[0].icon, MessageIcon::Information);
    QCOMPARE(f_->Status(1), "Programming failed");
    checkIdle();
}

void ProgrammingTest::errorPassedOnLeavesTheProgrammingState()
{
    MainWindow& form = *f_->form;
    readyBootstrapPath();
    // The HighBoot file disappears after it was found.
    QVERIFY(QFile::remove(QString::fromStdString(f_->config.Folder("p") + "/high.hex")));

    form.DoProgramBtn->click();

    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    const MessageBoxRequest& report = f_->platform.messages[0];
    QCOMPARE(report.caption, "Vandrel"s);
    QCOMPARE(report.icon, MessageIcon::Error);
    QVERIFY2(report.text.find("P:\\high.hex") != std::string::npos, report.text.c_str());
    QCOMPARE(report.text.back(), '.');
    // No upload reported, so the guidance still reads "Programming...".
    QCOMPARE(int(form.GuidanceStep), 8);
    QVERIFY(pod_->Received().empty());
    checkIdle();
}

void ProgrammingTest::closingWhileProgrammingAbortsThenCloses()
{
    MainWindow& form = *f_->form;
    readyBootstrapPath();

    int uploads = 0;
    bool stayedOpen = false;
    QObject::connect(pod_.get(), &podsim::PodSimulator::versionQueried, &form, [&] { ++uploads; });
    QObject::connect(pod_.get(), &podsim::PodSimulator::recordReceived, &form, [&] {
        if (form.isVisible() && !form.Flags.AbortRequested) {
            form.close();
            stayedOpen = form.isVisible();
        }
    });
    form.DoProgramBtn->click();

    // The upload stopped at the next record, the path went no further, and only then did the
    // window close.
    QVERIFY(stayedOpen);
    QCOMPARE(uploads, 1);
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].text, "Programming aborted."s);
    QVERIFY(QTest::qWaitFor([&] { return !form.isVisible(); }, 2000));
}

void ProgrammingTest::closingStartsNoFurtherUpload_data()
{
    QTest::addColumn<int>("closeInUpload");
    QTest::addColumn<bool>("duringBurn");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("guidance");

    // The burn is under way: the Pod finishes it, and the upload ends as a success.
    QTest::newRow("step 1, burning") << 1 << true << QStringList{} << "Programming succeeded";
    // Records are still going out: the upload stops at the next one.
    QTest::newRow("step 2, records")
        << 2 << false << QStringList{"Programming aborted."} << "Programming failed";
}

void ProgrammingTest::closingStartsNoFurtherUpload()
{
    QFETCH(int, closeInUpload);
    QFETCH(bool, duringBurn);
    QFETCH(QStringList, boxes);
    QFETCH(QString, guidance);
    MainWindow& form = *f_->form;
    readyBootstrapPath();

    int uploads = 0;
    QString guidanceAfterClose;
    QString finalGuidance;
    const auto closeOnce = [&] {
        if (uploads != closeInUpload || !guidanceAfterClose.isEmpty())
            return;
        form.close();
        QVERIFY(form.isVisible());
        guidanceAfterClose = f_->Status(1);
    };
    QObject::connect(pod_.get(), &podsim::PodSimulator::versionQueried, &form, [&] { ++uploads; });
    if (duringBurn)
        QObject::connect(pod_.get(), &podsim::PodSimulator::startCommandReceived, &form, closeOnce);
    else
        QObject::connect(pod_.get(), &podsim::PodSimulator::recordReceived, &form, closeOnce);
    f_->platform.onMessage = [&](const MessageBoxRequest&) { finalGuidance = f_->Status(1); };
    form.DoProgramBtn->click();
    if (finalGuidance.isEmpty())
        finalGuidance = f_->Status(1);

    QCOMPARE(guidanceAfterClose, "Closing... The window will close when the Pod has finished");
    QCOMPARE(uploads, closeInUpload);
    QStringList shownBoxes;
    for (const MessageBoxRequest& box : f_->platform.messages)
        shownBoxes << QString::fromStdString(box.text);
    QCOMPARE(shownBoxes, boxes);
    QCOMPARE(finalGuidance, guidance);
    QVERIFY(QTest::qWaitFor([&] { return !form.isVisible(); }, 2000));
}

void ProgrammingTest::firmwareNamedInBytesThatAreNotUtf8Uploads()
{
    MainWindow& form = *f_->form;
    startPod();
    connect();
    const std::string file = writeFirmware("fw-\xF6\xFF.hex");
    selectFile(file);
    QCOMPARE(ByteCaption(form.PathPanel), file);

    form.DoProgramBtn->click();

    QVERIFY(f_->platform.messages.empty());
    QCOMPARE(f_->Status(1), "Programming succeeded");
    QVERIFY(pod_->EndRecordSeen());
    checkIdle();
}

QTEST_MAIN(ProgrammingTest)
#include "tst_programming.moc"
