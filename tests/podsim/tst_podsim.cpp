/*
 * Drives a simulated Pod over pseudo-terminals and TCP and compares, byte for byte, what it
 * answers. Tests of the simulator itself build a Bench, which runs it in this process on its own
 * pseudo-terminal. They send through Line and read the replies back with Next, while the event
 * loop that the waits turn keeps the simulator going. Tests of the finished program start it with
 * QProcess, read the path or address it prints first, and then talk to it as a client. Because
 * reading takes only the bytes asked for, many tests end by comparing the whole record of what was
 * sent, where a surplus byte would show.
 */
#include "Pty.h"
#include "QtPodSimulator.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using podsim::Failure;
using podsim::PodOptions;
using PodSimulator = podsim::QtPodSimulator;
using podsim::TransferMode;

// Both types are columns of data-driven tests, and addColumn and QFETCH handle a column's values
// through Qt's meta-type system.
Q_DECLARE_METATYPE(podsim::TransferMode)
Q_DECLARE_METATYPE(podsim::PodOptions)

namespace {

// The longest that one wait may last. Waits end as soon as their condition holds, so only a
// failing test spends the full five seconds.
constexpr int kWaitMs = 5000;

// Copies by length rather than up to a NUL, so a zero byte in the traffic would still take part in
// a comparison.
QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Keeps only the low eight bits, and callers rely on that: hex2(0x0110) is "10", the low half of
// an address, and hex2(0x100) is "00".
std::string hex2(unsigned value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(value >> 4) & 15], kDigits[value & 15]};
}

// The signal has come, or comes in time (it may well have come while the input was taken).
bool emitted(QSignalSpy& spy)
{
    // Looks at what the spy already holds first, because wait() returns only for an emission that
    // comes after it was called.
    return !spy.isEmpty() || spy.wait(kWaitMs);
}

// Keeps the borders between the simulator's single writes, which are lost once the bytes have gone
// through the line.
QByteArrayList writes(const PodSimulator& pod)
{
    QByteArrayList list;
    for (const std::string& write : pod.Writes())
        list.append(bytes(write));
    return list;
}

// A data record as a HEX file has it, with its checksum.
std::string dataRecord(unsigned address, const std::vector<unsigned>& data)
{
    // The checksum makes all bytes of the record add up to zero in eight bits. For address 0010
    // with the one data byte 41: 01 + 00 + 10 + 41 = 52, and 100 - 52 = AE, which gives
    // ":0100100041AE". The record type 00 adds nothing and is left out of the sum.
    unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF);
    std::string line =
        ":" + hex2(unsigned(data.size())) + hex2(address >> 8) + hex2(address) + "00";
    for (const unsigned byte : data) {
        line += hex2(byte);
        sum += byte;
    }
    // When the low byte of the sum is already zero, the difference is 0x100 and hex2 cuts it to
    // "00", as the format wants.
    return line + hex2(0x100 - (sum & 0xFF));
}

// The program's end of the line: the slave side of the simulator's pseudo-terminal, raw.
class Line
{
public:
    // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_NONBLOCK
    // lets a read return when nothing is there. A failed open leaves fd_ negative, so a test asks
    // IsOpen() first.
    explicit Line(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {}
    // A line that is a TCP connection, already made.
    explicit Line(int fd) : fd_(fd) {}
    ~Line()
    {
        // Close() has set fd_ to -1 if it ran before, so the descriptor is not closed a second
        // time.
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would own the same descriptor, and both destructors would close it.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Tells only whether this end holds a descriptor. After the far side has closed a TCP
    // connection it is still true; IsClosedByPeer() finds that out.
    bool IsOpen() const { return fd_ >= 0; }
    // True once the far side has closed the line (a read finds its end).
    bool IsClosedByPeer()
    {
        // Turns the event loop while it waits. Bytes that arrive before the end are kept in
        // pending_, so a later Next() still finds them.
        return QTest::qWaitFor(
            [&] {
                readAvailable();
                return peerClosed_;
            },
            kWaitMs);
    }
    // Closes this end ahead of the destructor, for tests that watch what the simulator does when
    // its client goes.
    void Close()
    {
        ::close(fd_);
        fd_ = -1;
    }

    // Writes the whole text, continuing after a short write with what is left. A full buffer is
    // tried again at once, without turning the event loop, so text for a simulator in this same
    // process has to fit into the line's buffer. Any other error ends the sending without a word,
    // and the missing reply then fails the test's comparison.
    void Send(std::string_view text)
    {
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n > 0)
                text.remove_prefix(std::size_t(n));
            else if (errno != EAGAIN && errno != EINTR)
                return;
        }
    }

    // The next `count` bytes from the Pod (fewer if they do not come in time).
    QByteArray Next(qsizetype count)
    {
        // A reply that does not come shows in the comparison of what did.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                // Runs on every turn of the wait, and the event loop between the turns is what
                // lets a simulator in this process read and answer. With a count of 0 the
                // condition holds on the first look, and the result is empty.
                readAvailable();
                return pending_.size() >= count;
            },
            kWaitMs));
        // Takes at most `count` bytes and leaves the rest for the next call, so consecutive calls
        // cut the stream into pieces without losing any of it.
        const QByteArray next = pending_.left(count);
        pending_.remove(0, next.size());
        return next;
    }

private:
    // Empties the descriptor into pending_. The loop ends at -1 when nothing more is there for
    // now, or at 0 when the far side has closed.
    void readAvailable()
    {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            pending_.append(buffer, n);
        // Only a read of 0 means the end of the connection; -1 is the usual "nothing yet" of a
        // non-blocking descriptor. Once set, the flag stays set.
        peerClosed_ = peerClosed_ || n == 0;
    }

    // Owned by this object, also when it was handed in already connected; -1 when there is none.
    int fd_ = -1;
    bool peerClosed_ = false;
    // Bytes read from the line that no Next() has taken yet, in order of arrival.
    QByteArray pending_;
};

// A simulator on a fresh pseudo-terminal with the line's other end opened.
struct Bench
{
    // The members are built in the order of their declaration: the pseudo-terminal first, the
    // simulator on it, then the line that opens its slave path. They go in reverse, so the line
    // closes while the simulator is still there. Moving a declaration would break this.
    explicit Bench(PodOptions options) : pod(pty, std::move(options)), line(pty.SlavePath()) {}

    // Sends and waits until the Pod has taken all of it, so that what it sends in return is
    // already on its way.
    void Send(std::string_view text)
    {
        // Received() grows over the simulator's whole life, so the target is its size now plus the
        // new text, and it has to be worked out before anything is sent.
        const std::size_t expected = pod.Received().size() + text.size();
        line.Send(text);
        // The result of the wait is dropped on purpose: input that was not taken shows as a
        // missing reply in the test's next comparison.
        static_cast<void>(
            QTest::qWaitFor([&] { return pod.Received().size() >= expected; }, kWaitMs));
    }

    podsim::Pty pty;
    PodSimulator pod;
    Line line;
};

// A non-blocking TCP connection to "tcp://HOST:PORT" (IPv4), or -1.
int connectTo(const QByteArray& url)
{
    const QList<QByteArray> parts = url.mid(6).split(':');
    if (!url.startsWith("tcp://") || parts.size() != 2)
        return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(parts[1].toUShort());
    // Takes numeric addresses only; a host name is not looked up and gives -1.
    if (::inet_pton(AF_INET, parts[0].constData(), &address.sin_addr) != 1)
        return -1;
    // Connects while the socket still blocks, so the connection is either made or refused when
    // connect() returns. Only then does it become non-blocking, as Line's reading loop needs. If
    // socket() itself failed, the close() below gets -1 and does nothing but report an error.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The program serving over TCP, with the address it printed; stopped when this goes.
struct Server
{
    // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
    // real port is known only from the line the program prints, which is why the constructor waits
    // for it. If none comes, url stays empty.
    explicit Server(QStringList arguments)
    {
        program.start(QStringLiteral(PODSIM_PROGRAM),
                      QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                          arguments);
        if (program.waitForStarted(kWaitMs) && program.waitForReadyRead(kWaitMs))
            url = program.readLine().trimmed();
    }
    ~Server()
    {
        // terminate() sends SIGTERM on Unix. Waiting afterwards lets the process end before its
        // QProcess is destroyed.
        program.terminate();
        program.waitForFinished(kWaitMs);
    }

    // Waits until --verbose has told `text` on standard error.
    bool Told(const char* text)
    {
        // Switches what peek() looks at to standard error, and it stays switched. Since peek()
        // takes nothing away, the same text can be looked for again or read in full later. The
        // search covers the first 65536 bytes still unread.
        program.setReadChannel(QProcess::StandardError);
        return QTest::qWaitFor([&] { return program.peek(1 << 16).contains(text); }, kWaitMs);
    }

    QProcess program;
    QByteArray url;
};

// Works on its own copy, so a caller can derive a program-mode variant and go on using the options
// it passed in.
PodOptions inProgramMode(PodOptions options = {})
{
    options.startInProgramMode = true;
    return options;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table of rows for
// the one of the same name. There are no data members: each test builds its own simulator or
// program, so none depends on what an earlier one left behind.
class PodSimulatorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wakeUpFromNormalMode();
    void versionReply_data();
    void versionReply();
    void versionOnceAnswersTheFirstOfARow();
    void perByteRecordsInAnyFragments_data();
    void perByteRecordsInAnyFragments();
    void wholeLineIsSilentAndTheSumWraps();
    void startCommandBurns_data();
    void startCommandBurns();
    void partialInput_data();
    void partialInput();
    void failures_data();
    void failures();
    void parseFailure_data();
    void parseFailure();
    void splitEchoGoesOutInTwoWrites();
    void pacingSpreadsTheOutput_data();
    void pacingSpreadsTheOutput();
    void pacedInputTakesBytesNoFasterThanTheRate_data();
    void pacedInputTakesBytesNoFasterThanTheRate();
    void hangUpStopsTheSimulator();
    void programRunsUntilStopped_data();
    void programRunsUntilStopped();
    void programSetsTheDeviceToThePacedRate_data();
    void programSetsTheDeviceToThePacedRate();
    void busEchoComesBeforeTheAnswer_data();
    void busEchoComesBeforeTheAnswer();
    void busEchoKeepsTheLinesPace_data();
    void busEchoKeepsTheLinesPace();
    void programHearsItsLineWithBusEcho();
    void listenServesAnUploadOverTcp();
    void listenServesOneClientAtATime();
    void listenRefusesBadAddresses_data();
    void listenRefusesBadAddresses();
};

// Walks through the start of a session in order: probes that get no answer, greeting, version, the
// switch to program mode, and the first prompt. It uses default options, so it also fixes the
// default version reply, "2F".
void PodSimulatorTest::wakeUpFromNormalMode()
{
    Bench bench{PodOptions{}};
    QVERIFY(bench.line.IsOpen());

    // The probes, ESC included, get no answer in normal mode: the empty line's answer is the
    // first thing to come back.
    bench.Send("|\x1b|\r");
    // Had a probe been answered, its ">" would stand here in place of the line end.
    QCOMPARE(bench.line.Next(2), QByteArray("\r\n"));

    bench.Send("H\r");
    QCOMPARE(bench.line.Next(21), QByteArray("Pod simulator ready\r\n"));
    bench.Send("V\r");
    QCOMPARE(bench.line.Next(16), QByteArray("Pod version 2F\r\n"));
    // Neither "H" nor "V" may change the mode; only "PROGRAM=" does so below.
    QVERIFY(!bench.pod.InProgramMode());

    // No reply to "PROGRAM=": the upload side still holds whatever came when it waits for two
    // characters at its last probe, and anything there would end that wait before ">".
    QSignalSpy modeChanges(&bench.pod, &PodSimulator::programModeChanged);
    // Send() returns once the CR has been taken, and the mode has to have changed by then, with
    // exactly one signal for it.
    bench.Send("PROGRAM=\r");
    QVERIFY(bench.pod.InProgramMode());
    QCOMPARE(modeChanges.count(), 1);
    bench.Send("|");
    QCOMPARE(bench.line.Next(3), QByteArray(">\r\n"));

    // Compares both directions over the whole session. This is where an answer to "PROGRAM=" or
    // any other surplus byte would show.
    QCOMPARE(bytes(bench.pod.Received()), QByteArray("|\x1b|\rH\rV\rPROGRAM=\r|"));
    QCOMPARE(bytes(bench.pod.Sent()),
             QByteArray("\r\nPod simulator ready\r\nPod version 2F\r\n>\r\n"));
}

// The reply decides how records are sent. "30" alone selects whole lines, but with CR LF behind it
// the mode is per byte; "31" selects whole lines either way. A reply that is not hex falls back to
// per byte.
void PodSimulatorTest::versionReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TransferMode>("mode");

    QTest::newRow("2F") << QByteArray("2F") << TransferMode::PerByte;
    QTest::newRow("30") << QByteArray("30") << TransferMode::WholeLine;
    QTest::newRow("31") << QByteArray("31") << TransferMode::WholeLine;
    QTest::newRow("30 CR LF") << QByteArray("30\r\n") << TransferMode::PerByte;
    QTest::newRow("31 CR LF") << QByteArray("31\r\n") << TransferMode::WholeLine;
    QTest::newRow("not hex") << QByteArray("ZZ") << TransferMode::PerByte;
}

void PodSimulatorTest::versionReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(TransferMode, mode);

    PodOptions options = inProgramMode();
    options.versionReply = reply.toStdString();
    Bench bench{options};
    // Checks the rule by itself and then that the simulator follows the same rule.
    QCOMPARE(podsim::ModeForVersionReply(options.versionReply), mode);
    QCOMPARE(bench.pod.Mode(), mode);

    // Raw, and again for every query.
    bench.Send("V");
    QCOMPARE(bench.line.Next(reply.size()), reply);
    bench.Send("V");
    QCOMPARE(bench.line.Next(reply.size()), reply);
    QCOMPARE(bench.pod.VersionQueries(), 2);

    // A mode given outright wins over the version reply.
    options.mode = mode == TransferMode::PerByte ? TransferMode::WholeLine : TransferMode::PerByte;
    // Takes the opposite of the mode the reply stands for, so the check cannot pass by chance
    // while the reply still decides.
    bench.pod.SetOptions(options);
    QCOMPARE(bench.pod.Mode(), *options.mode);
}

// Only the first "V" of a row gets an answer, and any other character ends the row.
void PodSimulatorTest::versionOnceAnswersTheFirstOfARow()
{
    PodOptions options = inProgramMode();
    options.versionReply = "30\r\n";
    options.answerVersionOnce = true;
    Bench bench{options};

    // The first "V" brings "30\r\n", the second nothing, "|" brings ">\r\n" and starts a new row,
    // and the last "V" is answered again: 4 + 3 + 4 = 11 bytes. The unanswered query is counted
    // too, hence three.
    bench.Send("VV|V");
    QCOMPARE(bench.line.Next(11), QByteArray("30\r\n>\r\n30\r\n"));
    QCOMPARE(bench.pod.VersionQueries(), 3);
}

// The input below is 41 characters long, so a fragment of 1000 sends it in one go, and one of
// three ends with a piece of two.
void PodSimulatorTest::perByteRecordsInAnyFragments_data()
{
    QTest::addColumn<int>("fragment");

    QTest::newRow("a byte at a time") << 1;
    QTest::newRow("three at a time") << 3;
    QTest::newRow("all at once") << 1000;
}

// The answers must not depend on how the input is cut. Each data byte is answered with the address
// it goes to, so two bytes from FFFF on give FFFF and 0000.
void PodSimulatorTest::perByteRecordsInAnyFragments()
{
    QFETCH(int, fragment);

    Bench bench{inProgramMode()};
    QSignalSpy records(&bench.pod, &PodSimulator::recordReceived);
    // The address wraps from FFFF to 0000; nothing answers a record's head, its checksum or
    // its CR; the end record has no CR and is answered with the sum of all data bytes.
    const std::string input =
        dataRecord(0xFFFF, {0x12, 0x34}) + "\r" + dataRecord(0x0010, {0x41}) + "\r" + ":00000001FF";
    // Send() waits until a piece has been taken before the next goes out, so the simulator does
    // meet the record in these pieces. substr() shortens the last one.
    for (std::size_t at = 0; at < input.size(); at += std::size_t(fragment))
        bench.Send(std::string_view(input).substr(at, std::size_t(fragment)));

    // The final figure is 12 + 34 + 41 = 87 hex; counts, addresses and checksums do not enter into
    // it.
    const QByteArray expected("FFFF\r\n0000\r\n0010\r\n(0087\r\n");
    QCOMPARE(bench.line.Next(expected.size()), expected);
    // The prompt is asked for last: if it follows directly, nothing else came after the final
    // checksum.
    bench.Send("|");
    QCOMPARE(bench.line.Next(3), QByteArray(">\r\n"));
    QCOMPARE(bytes(bench.pod.Sent()), expected + ">\r\n");

    QCOMPARE(bench.pod.DataSum(), std::uint16_t(0x87));
    // Two records, not three: the end record is not counted and has its own flag.
    QCOMPARE(bench.pod.RecordsSeen(), 2);
    QCOMPARE(records.count(), 2);
    QVERIFY(bench.pod.EndRecordSeen());
}

// With version "31" the simulator takes whole lines and answers no single data byte; the one reply
// to the records is the final checksum, cut to 16 bits.
void PodSimulatorTest::wholeLineIsSilentAndTheSumWraps()
{
    PodOptions options = inProgramMode();
    options.versionReply = "31";
    Bench bench{options};
    QSignalSpy finalChecksum(&bench.pod, &PodSimulator::finalChecksumSent);

    // 255 x FF + 2 x FF + 1B = 1001A hex. Each line is followed by its checksum once more;
    // lower-case digits and blanks behind the checksum are the file's and go out unchanged.
    const std::string first = dataRecord(0x0000, std::vector<unsigned>(255, 0xFF));
    std::string second = dataRecord(0x0100, {0xFF, 0xFF, 0x1B});
    // Taken before the line is put into lower case, so the two copies differ in their letters: 03
    // + 01 + FF + FF + 1B = 21D, which gives E3, and the line goes out ending in "e3  E3".
    const std::string secondChecksum = second.substr(second.size() - 2);
    for (char& c : second)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    bench.Send("V");
    QCOMPARE(bench.line.Next(2), QByteArray("31"));
    bench.Send(first + first.substr(first.size() - 2) + "\r");
    bench.Send(second + "  " + secondChecksum + "\r");
    bench.Send(":00000001FF");

    // Waits for the signal first; the bytes are then on their way or already there.
    QVERIFY(emitted(finalChecksum));
    QCOMPARE(bench.line.Next(7), QByteArray("(001A\r\n"));
    // The version and the final checksum are all that was sent, which proves that the lines
    // themselves were silent.
    QCOMPARE(bytes(bench.pod.Sent()), QByteArray("31(001A\r\n"));
    QCOMPARE(bench.pod.DataSum(), std::uint16_t(0x001A));
    QCOMPARE(bench.pod.RecordsSeen(), 2);
}

// "stay" serves twice: it is set as an option and it is the mode expected once the burn has ended.
void PodSimulatorTest::startCommandBurns_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("stay");

    QTest::newRow("HighBoot, back to normal mode") << QByteArray("/1800") << false;
    QTest::newRow("low start, staying in program mode") << QByteArray("/0000") << true;
}

void PodSimulatorTest::startCommandBurns()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, stay);

    PodOptions options = inProgramMode();
    options.stayInProgramMode = stay;
    // Five dots a millisecond apart keep the burn short and still give it steps.
    options.burnDots = 5;
    options.burnIntervalMs = 1;
    Bench bench{options};
    // Made before the command goes out, so that a quick burn cannot finish unseen.
    QSignalSpy finished(&bench.pod, &PodSimulator::burnFinished);

    bench.Send(command.toStdString() + "\r");
    // The text is 11 + 5 + 4 letters and dots plus the line end, 22 bytes.
    QCOMPARE(bench.line.Next(22), QByteArray("PROGRAMMING.....DONE\r\n"));
    QVERIFY(emitted(finished));
    // The command is kept without the CR that ended it.
    QCOMPARE(bytes(bench.pod.StartCommand()), command);
    QCOMPARE(bench.pod.InProgramMode(), stay);

    // In program mode "|" is answered and CR is nothing; in normal mode the reverse.
    const QByteArray reply = stay ? QByteArray(">\r\n") : QByteArray("\r\n");
    // The same two characters tell the modes apart, since each mode answers exactly one of them.
    bench.Send("|\r");
    QCOMPARE(bench.line.Next(reply.size()), reply);
}

// Each input breaks something off and then goes on with characters whose answer shows what state
// the simulator is in.
void PodSimulatorTest::partialInput_data()
{
    QTest::addColumn<bool>("programMode");
    QTest::addColumn<bool>("stay");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("programModeAfter");

    // The CR behind the ESC is answered as an empty line, so nothing of "HX" was left to be taken
    // as a command.
    QTest::newRow("ESC drops a partial command")
        << false << false << QByteArray("HX\x1b\r") << QByteArray("\r\n") << false;
    QTest::newRow("ESC abandons a record and program mode")
        << true << false << QByteArray(":02FF\x1b\r") << QByteArray("\r\n") << false;
    // The new record is read from its own colon on: its byte 41 is answered with address 0010, and
    // nothing of the abandoned one is mixed in.
    QTest::newRow("ESC abandons a record, program mode stays")
        << true << true << QByteArray(":02FF\x1b:0100100041AE\r|") << QByteArray("0010\r\n>\r\n")
        << true;
    // The bad pair is "0G" in the place of the record type. The report comes without waiting for a
    // CR, and "|" is a probe again directly behind it.
    QTest::newRow("a record that is not hex is reported")
        << true << false << QByteArray(":02FFFF0G|") << QByteArray("Pod ERR 01  \r\n>\r\n") << true;
    // Count 02, address 0010 and type 00 are complete, then CR comes after a single digit of the
    // first data byte. That half byte gets no address in reply, only the report.
    QTest::newRow("a record cut short by CR is reported")
        << true << false << QByteArray(":020010001\r|") << QByteArray("Pod ERR 01  \r\n>\r\n")
        << true;
}

void PodSimulatorTest::partialInput()
{
    QFETCH(bool, programMode);
    QFETCH(bool, stay);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, reply);
    QFETCH(bool, programModeAfter);

    PodOptions options;
    options.startInProgramMode = programMode;
    options.stayInProgramMode = stay;
    Bench bench{options};

    bench.Send(input.toStdString());
    QCOMPARE(bench.line.Next(reply.size()), reply);
    // Next() would leave surplus bytes unread; the comparison with everything sent catches them.
    QCOMPARE(bytes(bench.pod.Sent()), reply);
    QCOMPARE(bench.pod.InProgramMode(), programModeAfter);
}

void PodSimulatorTest::failures_data()
{
    // Each step sends its text and then reads exactly its reply; the last step's reply proves
    // that nothing else came in between, and in the end everything the Pod sent must be the
    // replies and nothing more.
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("programMode");
    QTest::addColumn<QByteArrayList>("sends");
    QTest::addColumn<QByteArrayList>("replies");

    const QByteArray record = ":0100100041AE\r";
    // Three data bytes from address 0010, so the plain answers would be 0010, 0011 and 0012. Its
    // checksum field is 00 where the sum would give E7, and the replies expected below contain no
    // complaint about that.
    const QByteArray threeBytes = ":0300100001020300\r";
    const QByteArray end = ":00000001FF";
    const QByteArray report = "Pod ERR 7F  \r\n";

    // The empty reply makes Next() return at once; it is the comparison at the end of the test
    // that shows the silence.
    QTest::newRow("silent") << QByteArray("silent") << QByteArray("2F") << false
                            << QByteArrayList{"|\x1b|\rPROGRAM=\r|V"} << QByteArrayList{""};
    // "|" is passed over, but the bare "2F" shows that "PROGRAM=" worked: in normal mode the
    // version comes as a sentence and needs a CR.
    QTest::newRow("no prompt") << QByteArray("no-prompt") << QByteArray("2F") << false
                               << QByteArrayList{"|\x1b|\r", "PROGRAM=\r|V"}
                               << QByteArrayList{"\r\n", "2F"};
    QTest::newRow("no version") << QByteArray("no-version") << QByteArray("2F") << true
                                << QByteArrayList{"V|"} << QByteArrayList{">\r\n"};
    // The second answer is 0012 where 0011 belongs, and the third is right again: one echo is
    // spoilt, while the address count goes on.
    QTest::newRow("wrong echo at byte 2")
        << QByteArray("wrong-echo:2") << QByteArray("2F") << true
        << QByteArrayList{threeBytes + "|"} << QByteArrayList{"0010\r\n0012\r\n0012\r\n>\r\n"};
    // The report takes the place of the second answer, and the rest of the record, its third byte
    // included, is passed over in silence.
    QTest::newRow("error report at byte 2")
        << QByteArray("echo-error:2") << QByteArray("2F") << true
        << QByteArrayList{threeBytes + "|"} << QByteArrayList{"0010\r\n" + report + ">\r\n"};
    QTest::newRow("echo without line end")
        << QByteArray("bare-echo:1") << QByteArray("2F") << true << QByteArrayList{record + "|"}
        << QByteArrayList{"0010>\r\n"};
    // The report comes before the data byte is answered, so 0011 never appears.
    QTest::newRow("error report after the head of record 2")
        << QByteArray("record-error:2") << QByteArray("2F") << true
        << QByteArrayList{record + ":0100110041AD\r|"}
        << QByteArrayList{"0010\r\n" + report + ">\r\n"};
    // Version "31" selects whole lines, so the checksum stands twice at the end and the report is
    // the only answer.
    QTest::newRow("error report after the line of record 1")
        << QByteArray("record-error:1") << QByteArray("31") << true
        << QByteArrayList{":0100100041AEAE\r|"} << QByteArrayList{report + ">\r\n"};
    QTest::newRow("error report after the CR of record 1")
        << QByteArray("line-end-error:1") << QByteArray("2F") << true
        << QByteArrayList{record + "|"} << QByteArrayList{"0010\r\n" + report + ">\r\n"};
    // The true sum is the one data byte, 41; the fault sends one more.
    QTest::newRow("wrong checksum")
        << QByteArray("wrong-checksum") << QByteArray("2F") << true
        << QByteArrayList{record + end + "|"} << QByteArrayList{"0010\r\n(0042\r\n>\r\n"};
    QTest::newRow("line end before the checksum")
        << QByteArray("garbled-checksum") << QByteArray("2F") << true
        << QByteArrayList{record + end + "|"} << QByteArrayList{"0010\r\n\r\n(0041\r\n>\r\n"};
    QTest::newRow("no checksum") << QByteArray("no-checksum") << QByteArray("2F") << true
                                 << QByteArrayList{record + end + "|"}
                                 << QByteArrayList{"0010\r\n>\r\n"};
    QTest::newRow("burn failed") << QByteArray("burn-failed") << QByteArray("2F") << true
                                 << QByteArrayList{"/0000\r|"}
                                 << QByteArrayList{"BURN FAILED!\r\n>\r\n"};
    QTest::newRow("no burn") << QByteArray("no-burn") << QByteArray("2F") << true
                             << QByteArrayList{"/0000\r|"} << QByteArrayList{">\r\n"};
    // After the stall, ESC gives up the burn and leaves program mode, so the CR is answered as in
    // normal mode. No further dot may come.
    QTest::newRow("burn stalls after 2")
        << QByteArray("burn-stall:2") << QByteArray("2F") << true
        << QByteArrayList{"/0000\r", "\x1b\r"} << QByteArrayList{"PROGRAMMING..", "\r\n"};
    // The "?" comes in addition to the five dots and replaces none. The burn then ends in normal
    // mode, where the lone CR gets its line end.
    QTest::newRow("stray character after 2")
        << QByteArray("burn-garbage:2") << QByteArray("2F") << true
        << QByteArrayList{"/0000\r", "\r"} << QByteArrayList{"PROGRAMMING..?...DONE\r\n", "\r\n"};
}

// The fault is given in the same text form that ParseFailure() reads, so each row tests the parser
// as well.
void PodSimulatorTest::failures()
{
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, version);
    QFETCH(bool, programMode);
    QFETCH(QByteArrayList, sends);
    QFETCH(QByteArrayList, replies);

    PodOptions options;
    // Fills in the failure and its position first; the settings below are then added to the same
    // options.
    QVERIFY(podsim::ParseFailure(fault.toStdString(), options));
    options.versionReply = version.toStdString();
    options.startInProgramMode = programMode;
    options.burnDots = 5;
    options.burnIntervalMs = 1;
    Bench bench{options};

    QByteArray all;
    // A step's reply is read in full before the next step is sent, so `sends` and `replies` need
    // equally many entries.
    for (qsizetype step = 0; step < sends.size(); ++step) {
        bench.Send(sends[step].toStdString());
        QCOMPARE(bench.line.Next(replies[step].size()), replies[step]);
        all += replies[step];
    }
    QCOMPARE(bytes(bench.pod.Sent()), all);
}

// A fault may carry a position behind a colon. Left out, it is 1; 0 is accepted for a burn, where
// it means before the first progress character. For rows that are not valid, the last two columns
// are not looked at.
void PodSimulatorTest::parseFailure_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("position");

    QTest::newRow("with position")
        << QByteArray("wrong-echo:3") << true << int(Failure::WrongEcho) << 3;
    QTest::newRow("position left out")
        << QByteArray("echo-error") << true << int(Failure::EchoError) << 1;
    QTest::newRow("zero progress characters")
        << QByteArray("burn-stall:0") << true << int(Failure::BurnStall) << 0;
    QTest::newRow("no position to give") << QByteArray("silent:2") << false << 0 << 0;
    QTest::newRow("unknown") << QByteArray("wrong") << false << 0 << 0;
    QTest::newRow("negative") << QByteArray("wrong-echo:-1") << false << 0 << 0;
    QTest::newRow("not a number") << QByteArray("wrong-echo:2x") << false << 0 << 0;
    QTest::newRow("empty position") << QByteArray("wrong-echo:") << false << 0 << 0;
}

void PodSimulatorTest::parseFailure()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, failure);
    QFETCH(int, position);

    PodOptions options;
    QCOMPARE(podsim::ParseFailure(text.toStdString(), options), valid);
    if (valid) {
        QCOMPARE(int(options.failure), failure);
        QCOMPARE(options.failAt, position);
    } else {
        // Text that is refused leaves the options without a failure.
        QCOMPARE(options.failure, Failure::None);
    }
}

void PodSimulatorTest::splitEchoGoesOutInTwoWrites()
{
    PodOptions options = inProgramMode();
    options.splitEcho = true;
    Bench bench{options};

    // Byte by byte, as an upload sends them: each echo comes in two writes, the LF apart.
    bench.Send(":02001200");
    bench.Send("41");
    QCOMPARE(bench.line.Next(6), QByteArray("0012\r\n"));
    bench.Send("42");
    QCOMPARE(bench.line.Next(6), QByteArray("0013\r\n"));
    // Reading the line joins the pieces, so only the simulator's own list of writes can show the
    // split.
    QCOMPARE(writes(bench.pod), (QByteArrayList{"0012\r", "\n", "0013\r", "\n"}));
}

void PodSimulatorTest::pacingSpreadsTheOutput_data()
{
    QTest::addColumn<int>("baud");

    QTest::newRow("unpaced") << 0;
    QTest::newRow("9600 baud") << 9600;
}

// The text read is the same in both rows; what differs is the number of writes it took.
void PodSimulatorTest::pacingSpreadsTheOutput()
{
    QFETCH(int, baud);

    PodOptions options = inProgramMode();
    options.baud = baud;
    // Without dots there is no burn interval inside the text, so when unpaced it can all go out as
    // a single write.
    options.burnDots = 0;
    Bench bench{options};
    QSignalSpy finished(&bench.pod, &PodSimulator::burnFinished);

    bench.Send("/0000\r");
    QVERIFY(emitted(finished));
    QCOMPARE(bench.line.Next(17), QByteArray("PROGRAMMINGDONE\r\n"));
    // Paced, the characters leave one by one as their time comes, never all at once.
    if (baud == 0)
        QCOMPARE(bench.pod.Writes().size(), std::size_t(1));
    else
        QVERIFY(bench.pod.Writes().size() > 1);
}

void PodSimulatorTest::pacedInputTakesBytesNoFasterThanTheRate_data()
{
    QTest::addColumn<bool>("paced");

    QTest::newRow("output paced only") << false;
    QTest::newRow("input paced too") << true;
}

void PodSimulatorTest::pacedInputTakesBytesNoFasterThanTheRate()
{
    QFETCH(bool, paced);
    constexpr int kBaud = 4800;
    // One character is ten bit times, with start and stop bit: 10 / 4800 s, or 2083333 ns. The
    // division rounds down, so the limit is never stricter than the real line.
    constexpr qint64 kCharNs = 10'000'000'000LL / kBaud;

    PodOptions options = inProgramMode();
    options.versionReply = "31";
    options.baud = kBaud;
    options.pacedInput = paced;
    Bench bench{options};
    // Every take, with the time since the record was written.
    std::vector<std::pair<qint64, std::size_t>> takes;
    QElapsedTimer sinceWritten;
    // Notes the total taken so far, not the size of the single take, because the check below
    // compares totals with the time passed.
    QObject::connect(&bench.pod, &PodSimulator::bytesReceived, &bench.pod, [&] {
        takes.emplace_back(sinceWritten.nsecsElapsed(), bench.pod.Received().size());
    });

    const std::string record = dataRecord(0x0000, std::vector<unsigned>(16, 0x5A));
    // 43 characters of record, the checksum once more and the CR make 46, or about 96 ms at this
    // rate.
    const std::string text = record + record.substr(record.size() - 2) + "\r";
    // Started before the writing, so the time measured is at least the time the bytes were under
    // way.
    sinceWritten.start();
    bench.Send(text);
    QCOMPARE(bench.pod.Received(), text);
    QCOMPARE(bench.pod.RecordsSeen(), 1);

    if (!paced) {
        // Taken as soon as it is there, in one read.
        QCOMPARE(takes.size(), std::size_t(1));
        return;
    }
    // A UART's pace: never a byte before its 10 bit times have passed, so the record is taken
    // piece by piece over its time on the wire.
    QVERIFY(takes.size() > 1);
    // For every take: ten bytes in hand, for instance, are allowed only once 20.8 ms have passed.
    for (const auto& [ns, taken] : takes)
        QVERIFY2(qint64(taken) * kCharNs <= ns,
                 qPrintable(QStringLiteral("%1 bytes after %2 us").arg(taken).arg(ns / 1000)));
}

void PodSimulatorTest::hangUpStopsTheSimulator()
{
    // A pseudo-terminal without a keeper on its slave side: closing the line hangs it up.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Opened by hand instead of through podsim::Pty; the slave side cannot be opened before
    // grantpt() and unlockpt() have succeeded.
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    Line line(::ptsname(master));
    QVERIFY(line.IsOpen());
    // Raw mode keeps the terminal from echoing and from changing line ends, either of which would
    // spoil the comparison below.
    termios settings{};
    ::tcgetattr(master, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(master, TCSANOW, &settings);

    {
        // The simulator lives in a block of its own, so it is gone before the descriptor it works
        // on is closed.
        PodSimulator pod(master);
        QSignalSpy hungUp(&pod, &PodSimulator::hungUp);
        // An exchange first, so that the hang-up seen later comes from closing the line and not
        // from a line that never worked.
        line.Send("\r");
        QCOMPARE(line.Next(2), QByteArray("\r\n"));

        line.Close();
        QVERIFY(emitted(hungUp));
        QVERIFY(pod.HasHungUp());
        // A hung-up terminal stays readable, so the signal has to come once and not again with
        // each look at it.
        QCOMPARE(hungUp.count(), 1);
    }
    ::close(master);
}

void PodSimulatorTest::programRunsUntilStopped_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

// Starts the real program, talks to it and stops it by signal. A process that died of the signal
// would report a crash; a normal exit with 0 shows that it handled it.
void PodSimulatorTest::programRunsUntilStopped()
{
    QFETCH(int, signal);

    QProcess program;
    // The doubled backslashes pass "\r\n" as four visible characters; the reply read below shows
    // that the program turns them into CR and LF.
    program.start(QStringLiteral(PODSIM_PROGRAM),
                  {QStringLiteral("--program-mode"), QStringLiteral("--pod-version"),
                   QStringLiteral("31\\r\\n")});
    QVERIFY(program.waitForStarted(kWaitMs));
    QVERIFY(program.waitForReadyRead(kWaitMs));
    // The first line printed is the path of the pseudo-terminal to open.
    const QByteArray path = program.readLine().trimmed();
    QVERIFY(path.startsWith("/dev/"));

    {
        Line line(path.toStdString());
        QVERIFY(line.IsOpen());
        line.Send("|V");
        QCOMPARE(line.Next(7), QByteArray(">\r\n31\r\n"));
    }

    // Sent with kill() because QProcess::terminate() knows only SIGTERM, and SIGINT is to be
    // tested as well.
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void PodSimulatorTest::programSetsTheDeviceToThePacedRate_data()
{
    QTest::addColumn<int>("baud");
    // The column has to be a long, the type that QFETCH names and that SlaveBaud() is compared
    // with.
    QTest::addColumn<long>("deviceBaud");

    QTest::newRow("unpaced: 9600") << 0 << 9600L;
    QTest::newRow("300") << 300 << 300L;
    QTest::newRow("1200") << 1200 << 1200L;
    QTest::newRow("14400") << 14400 << 14400L;
    QTest::newRow("28800") << 28800 << 28800L;
    QTest::newRow("115200") << 115200 << 115200L;
}

void PodSimulatorTest::programSetsTheDeviceToThePacedRate()
{
    QFETCH(int, baud);
    QFETCH(long, deviceBaud);

    // A pseudo-terminal stands in for the serial device; its speed is what the program set.
    podsim::Pty device;
    QVERIFY(device.IsOpen());
    QStringList arguments{QStringLiteral("--device"), QString::fromStdString(device.SlavePath())};
    // A rate of 0 leaves the option out altogether, which tests the default of 9600.
    if (baud > 0)
        arguments << QStringLiteral("--baud") << QString::number(baud);
    QProcess program;
    program.start(QStringLiteral(PODSIM_PROGRAM), arguments);
    QVERIFY(program.waitForStarted(kWaitMs));
    // The path is printed once the device has been set up.
    QVERIFY(program.waitForReadyRead(kWaitMs));
    // Waiting for this line is what makes the next check reliable: read earlier, the speed could
    // still be the old one.
    QCOMPARE(program.readLine().trimmed().toStdString(), device.SlavePath());

    QCOMPARE(device.SlaveBaud(), deviceBaud);

    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(kWaitMs));
}

void PodSimulatorTest::busEchoComesBeforeTheAnswer_data()
{
    // Each input, and what the line carries back for it before the next goes.
    QTest::addColumn<PodOptions>("options");
    QTest::addColumn<QByteArrayList>("inputs");
    QTest::addColumn<QByteArrayList>("heard");

    PodOptions echoing;
    // On such a line the sender hears its own characters, so everything written comes back ahead
    // of the Pod's answer to it.
    echoing.busEcho = true;
    const PodOptions programMode = inProgramMode(echoing);
    QTest::newRow("normal mode") << echoing << QByteArrayList{"H\r", "V\r"}
                                 << QByteArrayList{"H\rPod simulator ready\r\n",
                                                   "V\rPod version 2F\r\n"};
    // Both characters are echoed before either is answered: the echo follows what was taken in one
    // go, not character by character.
    QTest::newRow("wake-up and version, one write")
        << programMode << QByteArrayList{"|V"} << QByteArrayList{"|V>\r\n2F"};
    const QByteArray record = bytes(dataRecord(0x0100, {0x12, 0x34}));
    // The record is ":020100001234B7": nine characters of head, then 12, 34 and B7. Only the
    // pieces with a data byte have an address behind their echo.
    QTest::newRow("a per-byte record, a byte at a time")
        << programMode
        << QByteArrayList{record.left(9), record.mid(9, 2), record.mid(11, 2),
                          record.mid(13) + "\r"}
        << QByteArrayList{record.left(9), record.mid(9, 2) + "0100\r\n",
                          record.mid(11, 2) + "0101\r\n", record.mid(13) + "\r"};
    QTest::newRow("a per-byte record in one write")
        << programMode << QByteArrayList{record + "\r"}
        << QByteArrayList{record + "\r" + "0100\r\n0101\r\n"};
    // The echo belongs to the line and not to the Pod, so a Pod that answers nothing does not
    // silence it.
    PodOptions silent = programMode;
    silent.failure = Failure::Silent;
    QTest::newRow("a silent Pod is heard too")
        << silent << QByteArrayList{"|V"} << QByteArrayList{"|V"};
    PodOptions slowBurn = programMode;
    // A minute between dots is far longer than any wait here, so the second dot cannot come while
    // the test runs.
    slowBurn.burnIntervalMs = 60'000;
    QTest::newRow("heard at once while the next progress character waits")
        << slowBurn << QByteArrayList{"/0000\r", "|"} << QByteArrayList{"/0000\rPROGRAMMING.", "|"};
    // ESC is echoed without an answer. The last CR comes back as its own echo, followed by the
    // line end of normal mode.
    QTest::newRow("ESC in a burn is heard, the burn dropped")
        << slowBurn << QByteArrayList{"/0000\r", "\x1b", "\r"}
        << QByteArrayList{"/0000\rPROGRAMMING.", "\x1b", "\r\r\n"};
}

void PodSimulatorTest::busEchoComesBeforeTheAnswer()
{
    QFETCH(PodOptions, options);
    QFETCH(QByteArrayList, inputs);
    QFETCH(QByteArrayList, heard);

    Bench bench{options};
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        // Waits until the input has been taken, and the echo and answer are read to the last byte
        // before the next input follows.
        bench.Send(inputs[i].toStdString());
        QCOMPARE(bench.line.Next(heard[i].size()), heard[i]);
    }
}

void PodSimulatorTest::busEchoKeepsTheLinesPace_data()
{
    QTest::addColumn<bool>("paced");

    QTest::newRow("output paced only") << false;
    QTest::newRow("input paced too") << true;
}

void PodSimulatorTest::busEchoKeepsTheLinesPace()
{
    QFETCH(bool, paced);
    constexpr int kBaud = 2400;
    // 10 / 2400 s, or 4166666 ns a character, so the 24 characters below take about 100 ms.
    constexpr qint64 kCharNs = 10'000'000'000LL / kBaud;

    PodOptions options;
    options.busEcho = true;
    options.baud = kBaud;
    options.pacedInput = paced;
    Bench bench{options};
    // A command without its CR: nothing but the echo comes back.
    const QByteArray text(24, 'x');
    QElapsedTimer sinceWritten;
    sinceWritten.start();
    // Goes to the line directly: the bench's own Send() would return only when all of it had been
    // taken, and the single arrivals could no longer be timed.
    bench.line.Send(text.toStdString());
    std::vector<qint64> arrivals;
    while (arrivals.size() < std::size_t(text.size())) {
        // One byte at a time, so each gets a time of its own. If none comes, the comparison fails
        // and leaves the loop.
        const QByteArray next = bench.line.Next(1);
        QCOMPARE(next, QByteArray("x"));
        arrivals.push_back(sinceWritten.nsecsElapsed());
    }
    // Each byte's echo is no sooner back than the line can have carried it: the k-th leaves the
    // host's transmitter after k-1 characters' time.
    for (std::size_t k = 1; k < arrivals.size(); ++k)
        QVERIFY2(
            arrivals[k] >= qint64(k) * kCharNs,
            qPrintable(QStringLiteral("byte %1 after %2 us").arg(k + 1).arg(arrivals[k] / 1000)));
    // The echo counts as sent by the simulator, so its record is the text itself and nothing more.
    QCOMPARE(bytes(bench.pod.Sent()), text);
}

// The same behaviour as in the bench, now switched on from the command line: two echoed
// characters, the prompt and the version.
void PodSimulatorTest::programHearsItsLineWithBusEcho()
{
    QProcess program;
    program.start(QStringLiteral(PODSIM_PROGRAM),
                  {QStringLiteral("--program-mode"), QStringLiteral("--bus-echo")});
    QVERIFY(program.waitForStarted(kWaitMs));
    QVERIFY(program.waitForReadyRead(kWaitMs));
    Line line(program.readLine().trimmed().toStdString());
    QVERIFY(line.IsOpen());
    line.Send("|V");
    QCOMPARE(line.Next(7), QByteArray("|V>\r\n2F"));
    program.terminate();
    QVERIFY(program.waitForFinished(kWaitMs));
}

// An upload from end to end between two real programs: the uploader connects to the printed
// address, sends a small file and has to succeed, and the simulator's messages are then compared
// with the file.
void PodSimulatorTest::listenServesAnUploadOverTcp()
{
    Server server({QStringLiteral("--program-mode"), QStringLiteral("--pod-version"),
                   QStringLiteral("30"), QStringLiteral("--burn-dots"), QStringLiteral("3"),
                   QStringLiteral("--verbose")});
    // The address is one line that a script can use as a port as it stands.
    QVERIFY2(QRegularExpression(QStringLiteral("^tcp://127\\.0\\.0\\.1:[1-9][0-9]*$"))
                 .match(QString::fromLatin1(server.url))
                 .hasMatch(),
             server.url.constData());

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile firmware(folder.filePath(QStringLiteral("small.hex")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    // Data bytes 12 34 56 and 78: a sum of 0114.
    firmware.write((dataRecord(0x0000, {0x12, 0x34, 0x56}) + "\r\n" + dataRecord(0x0003, {0x78}) +
                    "\r\n:00000001FF\r\n")
                       .c_str());
    // Closed so that all of it is on the disk before the uploader opens it.
    firmware.close();

    QProcess upload;
    upload.start(QStringLiteral(UPLOADER_PROGRAM),
                 {QStringLiteral("-q"), QStringLiteral("-p"), QString::fromLatin1(server.url),
                  firmware.fileName()});
    // A whole upload with its burn gets more time than a single reply. Blocking here is no harm,
    // since the server runs in a process of its own.
    QVERIFY(upload.waitForFinished(30000));
    QVERIFY2(upload.exitCode() == 0,
             upload.readAllStandardOutput() + upload.readAllStandardError());

    // What the Pod told: the records and the sum of what it was sent, and the burn.
    QVERIFY(server.Told("client gone"));
    const QByteArray told = server.program.readAllStandardError();
    QVERIFY2(told.contains("podsim: client connected\n"), told.constData());
    QVERIFY2(told.contains("podsim: record 2\n"), told.constData());
    QVERIFY2(told.contains("final checksum sent, data sum 0114\n"), told.constData());
    QVERIFY2(told.contains("podsim: burn finished\n"), told.constData());
}

void PodSimulatorTest::listenServesOneClientAtATime()
{
    Server server({QStringLiteral("--program-mode"), QStringLiteral("--verbose")});
    QVERIFY(!server.url.isEmpty());

    // Line takes over the descriptor that connectTo() returns, a failed -1 included, which
    // IsOpen() then shows.
    Line first(connectTo(server.url));
    QVERIFY(first.IsOpen());
    first.Send("|");
    QCOMPARE(first.Next(3), QByteArray(">\r\n"));
    // While the first is served, another is let go at once rather than left unanswered.
    Line second(connectTo(server.url));
    // The connection is made before it is dropped, so the second client sees an open line that
    // ends, not a refusal.
    QVERIFY(second.IsOpen());
    QVERIFY(second.IsClosedByPeer());
    // Turning the second client away must not have disturbed the first.
    first.Send("V");
    QCOMPARE(first.Next(2), QByteArray("2F"));

    // Once the first has gone, the next is served, by a Pod as the options make it: still in
    // program mode, although the first client's ESC left it.
    first.Send("\x1b");
    first.Close();
    // Connecting before the first is known to be gone could get the third client turned away like
    // the second.
    QVERIFY(server.Told("client gone"));
    Line third(connectTo(server.url));
    third.Send("|");
    QCOMPARE(third.Next(3), QByteArray(">\r\n"));
    QCOMPARE(server.program.state(), QProcess::Running);
}

// Status 1 stands for an address that cannot be used, 2 for options that exclude each other. 65536
// is one more than the largest port. A message that ends in a colon leaves out the reason printed
// behind it, which is not compared.
void PodSimulatorTest::listenRefusesBadAddresses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("no port") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1")}
                             << 1 << QStringLiteral("is not HOST:PORT");
    QTest::newRow("port too large")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:65536")} << 1
        << QStringLiteral("a port of 0 to 65535");
    QTest::newRow("not an address here")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("192.0.2.1:0")} << 1
        << QStringLiteral("cannot listen at 192.0.2.1:0: ");
    QTest::newRow("with a device")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--device"), QStringLiteral("/dev/null")}
        << 2 << QStringLiteral("--listen and --device cannot be used together");
}

void PodSimulatorTest::listenRefusesBadAddresses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);

    QProcess program;
    program.start(QStringLiteral(PODSIM_PROGRAM), arguments);
    // A refused address has to end the program by itself; one that went on listening would fail
    // here.
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitCode(), status);
    // Standard output is where a script reads the address, so it has to stay empty on failure; the
    // message goes to standard error.
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    const QString error = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(error.startsWith(QStringLiteral("vandrel-podsim: ")) && error.contains(message),
             qPrintable(error));
}

// No window is needed, but the event loop of a core application is: the simulator, the signal
// spies and QProcess depend on it.
QTEST_GUILESS_MAIN(PodSimulatorTest)
#include "tst_podsim.moc"
