// Programming from the window, end to end: the real window against the Pod simulator on a
// pseudo-terminal. What the sequence decides is tested without widgets in
// tests/core/session/pod/programming_test.cpp.

#include "Loopback.h"
#include "MainWindowFixture.h"
#include "QtPodSimulator.h"
#include "widgets/WidgetServices.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace vandrel;
using namespace vandrel::test;
using namespace std::string_literals;

namespace {

// Two 16-byte data records and the end record.
const std::string kFirmware = ":100000000102030405060708090A0B0C0D0E0F1068\r\n"
                              ":10001000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF78\r\n"
                              ":00000001FF\r\n";

// A Pod behind a tcp:// server on loopback that answers the wake-up and the version query and
// then, once the first record is in, closes the connection: a server that goes away
// mid-upload.
class VanishingServer
{
public:
    // `closing` runs on the server's thread just before it closes the connection.
    explicit VanishingServer(std::function<void()> closing) : closing_(std::move(closing))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        port_ = podsim::ListenOnLoopback(listener_);
        if (port_ == 0)
            return;
        thread_ = std::thread([this] { serve(); });
    }
    ~VanishingServer()
    {
        // Ends an accept that never got its client.
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    VanishingServer(const VanishingServer&) = delete;
    VanishingServer& operator=(const VanishingServer&) = delete;

    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t Port() const { return port_; }

private:
    void serve()
    {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        bool inRecord = false;
        char byte = 0;
        while (::recv(client, &byte, 1, 0) == 1) {
            if (byte == '|')
                ::send(client, ">\r\n", 3, MSG_NOSIGNAL);
            else if (byte == 'V' && !inRecord)
                ::send(client, "31", 2, MSG_NOSIGNAL);
            else if (byte == ':')
                inRecord = true;
            else if (byte == '\r' && inRecord) {
                closing_();
                break;
            }
        }
        ::close(client);
    }

    std::function<void()> closing_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace

class ProgrammingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void aChosenFileIsShownAndProgramIsNext();
    void singlePathWithHighBootStartsAt1800AndClearsTheBox();
    void bootstrapPathRunsThreeUploads();
    void failureInStepOneStopsThePath();
    void abortDuringStepTwoEndsThePath();
    void errorPassedOnLeavesTheProgrammingState();
    void closingWhileProgrammingAbortsThenCloses();
    void closingStartsNoFurtherUpload_data();
    void closingStartsNoFurtherUpload();
    void firmwareNamedInBytesThatAreNotUtf8Uploads();
    void byteOrderMarkIsNoPartOfTheFirstLine_data();
    void byteOrderMarkIsNoPartOfTheFirstLine();
    void indentedRecordRefusesTheFile();
    void aLinkLostMidUploadIsReportedAtOnce_data();
    void aLinkLostMidUploadIsReportedAtOnce();

private:
    // A simulated Pod that is ready at once and stays in program mode, in whole-line mode
    // unless `versionReply` is below 30 (the per-byte mode's ten-second pause after the
    // checksum is the engine tests' business, or passed on the fake clock).
    void startPod(podsim::Failure failure = podsim::Failure::None,
                  const std::string& versionReply = "31");
    void connect();
    std::string writeFirmware(const std::string& name);
    void selectFile(const std::string& path);
    void setUpBootstrap();
    // A ready Pod, a connection, a chosen file and the bootstrap option on.
    void readyBootstrapPath(podsim::Failure failure = podsim::Failure::None);
    void checkIdle();
    QPushButton* button(const char* name) const { return f_->Button(name); }
    PodSession& session() const { return f_->Session(); }

    std::unique_ptr<MainWindowFixture> f_;
    std::unique_ptr<podsim::QtPodSimulator> pod_;
};

void ProgrammingTest::init()
{
    f_ = std::make_unique<MainWindowFixture>();
    // Mapped before the window opens, so that a name such as P:\boot.hex leads to the file written
    // in the folder "p".
    f_->config.MapDrive('P', f_->config.Folder("p"));
    QVERIFY(f_->Open());
}

void ProgrammingTest::cleanup()
{
    // The order matters. The tests' lambdas have the form as their context, so destroying it first
    // cuts connections whose captured locals are gone. The Pod goes next, while the port it works
    // on still exists.
    f_->form.reset();
    pod_.reset();
    f_.reset();
}

void ProgrammingTest::startPod(podsim::Failure failure, const std::string& versionReply)
{
    podsim::PodOptions options;
    options.versionReply = versionReply;
    options.startInProgramMode = true;
    options.stayInProgramMode = true;
    options.failure = failure;
    pod_ = std::make_unique<podsim::QtPodSimulator>(f_->pty, options);
}

void ProgrammingTest::connect()
{
    button("ConnectButton")->click();
    QVERIFY(f_->ConnectEnded());
    QVERIFY(session().Connected());
}

std::string ProgrammingTest::writeFirmware(const std::string& name)
{
    return f_->config.WriteFile("p/" + name, kFirmware);
}

void ProgrammingTest::selectFile(const std::string& path)
{
    // Queued before the click, because the click asks for the file at once and takes its answer
    // from this list.
    f_->platform.fileAnswers.push_back(path);
    button("FileButton")->click();
}

void ProgrammingTest::setUpBootstrap()
{
    writeFirmware("boot.hex");
    writeFirmware("high.hex");
    f_->platform.fileAnswers.push_back("P:\\boot.hex");
    button("Button1")->click();
    f_->platform.fileAnswers.push_back("P:\\high.hex");
    button("Button2")->click();
    // The option can be chosen once both bootstrap files are named. Checked here because click()
    // on a disabled box does nothing, and the test would go on along the single path.
    QVERIFY(f_->Check("BootstrapCheck")->isEnabled());
    f_->Check("BootstrapCheck")->click();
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
    QVERIFY(!f_->Find("ComGroup")->isHidden());
    QVERIFY(!f_->Find("TransmissionGroup")->isHidden());
    QVERIFY(button("DoProgramBtn")->isEnabled());
    QVERIFY(button("FileButton")->isEnabled());
    QVERIFY(!button("StopProgramBtn")->isEnabled());
    QCOMPARE(QApplication::focusWidget(), button("DoProgramBtn"));
    // Cleared after a run on the bootstrap path too, where bootstrapPathRunsThreeUploads() ticks
    // it beforehand.
    QVERIFY(!f_->Check("HighBootCheck")->isChecked());
    QCOMPARE(f_->Label("BootstrapStepLabel")->text(), "");
}

void ProgrammingTest::aChosenFileIsShownAndProgramIsNext()
{
    const std::string file = writeFirmware("fw.hex");
    selectFile(file);
    // Compared as bytes, the form in which the path was handed to the window.
    QCOMPARE(ByteCaption(f_->Label("PathPanel")), file);
    QVERIFY(button("DoProgramBtn")->isEnabled());
    // Choosing a file moves the bold type and the focus to DoProgramBtn even though nothing is
    // connected yet.
    QVERIFY(IsBold(button("DoProgramBtn")));
    QVERIFY(!IsBold(button("FileButton")));
    QVERIFY(!IsBold(button("ConnectButton")));
    QCOMPARE(QApplication::focusWidget(), button("DoProgramBtn"));
    QCOMPARE(f_->platform.fileRequests.size(), std::size_t(1));
    // The dialog is offered the caption that stood in PathPanel before a file was chosen.
    QCOMPARE(f_->platform.fileRequests[0].fileName, "No File Selected"s);

    // Connected now, with the file chosen: the next step is to program.
    connect();
    QCOMPARE(f_->Status(1), "Next: Start programming! (Optionally, show details and transmit "
                            "messages to confirm the connection)");
}

void ProgrammingTest::singlePathWithHighBootStartsAt1800AndClearsTheBox()
{
    MainWindow& form = *f_->form;
    startPod();
    connect();
    selectFile(writeFirmware("fw.hex"));
    f_->Check("HighBootCheck")->click();

    bool programmingStateSeen = false;
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::versionQueried, &form, [&] {
        programmingStateSeen =
            f_->Find("ComGroup")->isHidden() && f_->Find("TransmissionGroup")->isHidden() &&
            button("StopProgramBtn")->isEnabled() && !button("FileButton")->isEnabled() &&
            !button("DoProgramBtn")->isEnabled() &&
            f_->Status(1) == "Programming... (Optionally, press Abort Programming to abort)";
    });
    button("DoProgramBtn")->click();

    QVERIFY(programmingStateSeen);
    QCOMPARE(pod_->StartCommand(), "/1800"s);
    QVERIFY(f_->platform.messages.empty());
    QCOMPARE(f_->Status(1), "Programming succeeded");
    QCOMPARE(f_->Find<QProgressBar>("UploadBar")->value(), 100);
    QCOMPARE(f_->Find<QProgressBar>("BurnBar")->value(), 122);
    QCOMPARE(f_->StatusBar()->CurrentColour(), std::optional<Colour>(kLime));
    checkIdle();

    // The box was cleared: the next PROGRAM starts the firmware at /0000.
    button("DoProgramBtn")->click();
    QCOMPARE(pod_->StartCommand(), "/0000"s);
    checkIdle();
}

void ProgrammingTest::bootstrapPathRunsThreeUploads()
{
    MainWindow& form = *f_->form;
    readyBootstrapPath();
    QLabel* label = f_->Label("BootstrapStepLabel");
    QCheckBox* highBoot = f_->Check("HighBootCheck");
    QVERIFY(!highBoot->isEnabled());
    highBoot->setChecked(true); // not looked at on this path

    QStringList steps;
    QStringList guidance;
    QStringList starts;
    QList<QRect> stepLabel;
    QList<QRect> stepLabelDesigned;
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::versionQueried, &form, [&] {
        steps << label->text();
        guidance << f_->Status(1);
        // The label keeps its left edge and grows with its text.
        stepLabel << label->geometry();
        stepLabelDesigned << QRect(456, 16, label->fontMetrics().horizontalAdvance(steps.back()),
                                   13);
    });
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::startCommandReceived, &form,
                     [&] { starts << QString::fromStdString(pod_->StartCommand()); });
    button("DoProgramBtn")->click();

    QCOMPARE(steps, (QStringList{"Step 1/3", "Step 2/3", "Step 3/3"}));
    QCOMPARE(stepLabel, stepLabelDesigned);
    QCOMPARE(label->geometry(), QRect(456, 16, 3, 13));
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
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::versionQueried, &form,
                     [&] { steps << f_->Label("BootstrapStepLabel")->text(); });
    button("DoProgramBtn")->click();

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
    QPushButton* abort = button("StopProgramBtn");

    int uploads = 0;
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::versionQueried, &form, [&] { ++uploads; });
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::recordReceived, &form, [&] {
        if (uploads == 2 && abort->isEnabled())
            abort->click();
    });
    button("DoProgramBtn")->click();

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
    readyBootstrapPath();
    // The HighBoot file disappears after it was found.
    QVERIFY(QFile::remove(QString::fromStdString(f_->config.Folder("p") + "/high.hex")));

    button("DoProgramBtn")->click();

    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    // Taken only after the size check above, which ends the test if the list is empty.
    const MessageBoxRequest& report = f_->platform.messages[0];
    QCOMPARE(report.caption, "Vandrel"s);
    QCOMPARE(report.icon, MessageIcon::Error);
    // The report must name the file as the user chose it, by its P: path and not the host's.
    // QVERIFY2 prints the text when the name is missing.
    QVERIFY2(report.text.find("P:\\high.hex") != std::string::npos, report.text.c_str());
    QCOMPARE(report.text.back(), '.');
    // No upload reported, so the guidance still reads "Programming...".
    QCOMPARE(f_->Status(1), "Programming... (Optionally, press Abort Programming to abort)");
    // The connection was open, yet not one byte went to the Pod: the missing file stops the path
    // before its first upload.
    QVERIFY(pod_->Received().empty());
    checkIdle();
}

void ProgrammingTest::closingWhileProgrammingAbortsThenCloses()
{
    MainWindow& form = *f_->form;
    readyBootstrapPath();

    int uploads = 0;
    bool stayedOpen = false;
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::versionQueried, &form, [&] { ++uploads; });
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::recordReceived, &form, [&] {
        if (form.isVisible() && !session().Flags().abortRequested) {
            form.close();
            stayedOpen = form.isVisible();
        }
    });
    button("DoProgramBtn")->click();

    // The upload stopped at the next record, the path went no further, and only then did the
    // window close.
    QVERIFY(stayedOpen);
    QCOMPARE(uploads, 1);
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].text, "Programming aborted."s);
    QVERIFY(QTest::qWaitFor([&] { return !form.isVisible(); }, 2000));
}

// Each row says in which upload to close, whether to do it at the burn or among the records, and
// which message texts and final guidance must follow.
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
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::versionQueried, &form, [&] { ++uploads; });
    if (duringBurn)
        QObject::connect(pod_.get(), &podsim::QtPodSimulator::startCommandReceived, &form, closeOnce);
    else
        QObject::connect(pod_.get(), &podsim::QtPodSimulator::recordReceived, &form, closeOnce);
    f_->platform.onMessage = [&](const MessageBoxRequest&) { finalGuidance = f_->Status(1); };
    button("DoProgramBtn")->click();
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
    startPod();
    connect();
    // FF never occurs in UTF-8, so a name decoded and encoded as such would come back changed and
    // the file would not be found.
    const std::string file = writeFirmware("fw-\xF6\xFF.hex");
    selectFile(file);
    QCOMPARE(ByteCaption(f_->Label("PathPanel")), file);

    button("DoProgramBtn")->click();

    QVERIFY(f_->platform.messages.empty());
    QCOMPARE(f_->Status(1), "Programming succeeded");
    // The end record is the last line of the file, so seeing it shows that the upload went through
    // to the end.
    QVERIFY(pod_->EndRecordSeen());
    checkIdle();
}

void ProgrammingTest::byteOrderMarkIsNoPartOfTheFirstLine_data()
{
    QTest::addColumn<QString>("versionReply");
    QTest::newRow("whole lines") << QStringLiteral("31");
    QTest::newRow("per byte") << QStringLiteral("2F");
}

// What many Windows editors write at the top of a file: the Pod gets every byte it gets from
// the same file without the mark.
void ProgrammingTest::byteOrderMarkIsNoPartOfTheFirstLine()
{
    QFETCH(QString, versionReply);
    startPod(podsim::Failure::None, versionReply.toStdString());
    connect();
    // The per-byte pause after the checksum passes on the fake clock, between the end record
    // and the start command.
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] { f_->platform.clockOffset += 1000; });
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::bytesReceived, &clock, [&] {
        if (versionReply != QLatin1String("31") && pod_->Received().ends_with(":00000001FF") &&
            !clock.isActive())
            clock.start(100);
    });
    QObject::connect(pod_.get(), &podsim::QtPodSimulator::startCommandReceived, &clock,
                     [&] { clock.stop(); });

    selectFile(writeFirmware("plain.hex"));
    button("DoProgramBtn")->click();
    QCOMPARE(f_->Status(1), "Programming succeeded");
    const std::string plain = pod_->Received();
    QVERIFY(plain.find(":10001000F0F1") != std::string::npos);

    pod_->ClearLog();
    selectFile(f_->config.WriteFile("p/marked.hex", "\xEF\xBB\xBF" + kFirmware));
    button("DoProgramBtn")->click();
    for (const MessageBoxRequest& message : f_->platform.messages)
        QFAIL(message.text.c_str());
    QCOMPARE(f_->Status(1), "Programming succeeded");
    QCOMPARE(pod_->Received(), plain);
    checkIdle();
}

// A record after blanks was meant to be sent or to be left out; either guess would burn
// something else than was meant while the Pod's sum still matches. The file is refused before
// anything goes out, with the line named.
void ProgrammingTest::indentedRecordRefusesTheFile()
{
    startPod();
    connect();
    const std::string indented = ":100000000102030405060708090A0B0C0D0E0F1068\r\n"
                                 "  :10001000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF78\r\n"
                                 ":00000001FF\r\n";
    selectFile(f_->config.WriteFile("p/indented.hex", indented));

    button("DoProgramBtn")->click();

    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    const MessageBoxRequest& report = f_->platform.messages[0];
    QCOMPARE(report.caption, "Vandrel"s);
    QCOMPARE(report.icon, MessageIcon::Error);
    QVERIFY2(report.text.find("indented.hex") != std::string::npos, report.text.c_str());
    QVERIFY2(report.text.find("line 2 holds a record that does not begin the line") !=
                 std::string::npos,
             report.text.c_str());
    QVERIFY(pod_->Received().empty());
    checkIdle();
}

QTEST_MAIN(ProgrammingTest)
void ProgrammingTest::aLinkLostMidUploadIsReportedAtOnce_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("pseudo-terminal closed") << false;
    QTest::newRow("tcp server closes") << true;
}

// The device goes away after the first record: no reply can come, so the upload ends at once
// with a box that names the loss rather than, 28 s later, one that blames the Pod's checksum,
// and the window no longer claims to be connected.
void ProgrammingTest::aLinkLostMidUploadIsReportedAtOnce()
{
    QFETCH(bool, network);
    MainWindow& form = *f_->form;

    // Once the device is gone, the fake clock runs a second every 20 ms: an engine that sat
    // out its time limits would end within a few seconds with the Pod's messages.
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] { f_->platform.clockOffset += 1000; });
    std::atomic<std::uint32_t> lostAt = 0;
    const auto lose = [&] {
        // Before the clock starts: nothing writes the offset yet.
        lostAt = Platform().TickCount();
        QMetaObject::invokeMethod(&clock, [&] { clock.start(20); }, Qt::QueuedConnection);
    };

    VanishingServer server(lose);
    std::string device = f_->pty.SlavePath();
    if (network) {
        QVERIFY(server.Port() != 0);
        device = server.Address();
        f_->config.MapPort(MainWindowFixture::kPort, device);
    } else {
        startPod();
    }
    connect();
    QCOMPARE(f_->Status(0), "Connected on COM5");
    selectFile(writeFirmware("fw.hex"));
    if (!network) {
        QObject::connect(pod_.get(), &podsim::QtPodSimulator::recordReceived, &form, [&] {
            if (lostAt == 0)
                QTimer::singleShot(0, &form, [&] {
                    pod_.reset();
                    f_->pty.Close();
                    lose();
                });
        });
    }

    std::optional<Colour> flashAtBox;
    QString statusAtBox;
    std::uint32_t boxAt = 0;
    f_->platform.onMessage = [&](const MessageBoxRequest&) {
        boxAt = Platform().TickCount();
        flashAtBox = f_->StatusBar()->CurrentColour();
        statusAtBox = f_->Status(1);
    };
    button("DoProgramBtn")->click();
    clock.stop();

    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    const MessageBoxRequest& box = f_->platform.messages[0];
    QCOMPARE(box.caption, "Connection Lost"s);
    QVERIFY2(box.text.starts_with("Lost the connection: "), box.text.c_str());
    QVERIFY2(box.text.ends_with(" (" + device + ")."), box.text.c_str());
    if (network)
        QVERIFY2(box.text.find("closed the connection") != std::string::npos, box.text.c_str());
    QCOMPARE(box.icon, MessageIcon::Warning);
    QVERIFY(lostAt != 0);
    QVERIFY2(boxAt - lostAt < 5000, std::to_string(boxAt - lostAt).c_str());
    QVERIFY(boxAt != 0);
    QCOMPARE(flashAtBox, std::optional<Colour>(kRed));
    QCOMPARE(statusAtBox, "Programming failed");
    QCOMPARE(f_->Status(0), "Not Connected");
    QVERIFY(!session().Connected());
    QCOMPARE(button("ConnectButton")->text(), "Connect");
    checkIdle();
}

#include "tst_programming.moc"
