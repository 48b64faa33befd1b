#pragma once

// What the uploader's process-level tests share: firmware images, a Pod simulator on a
// pseudo-terminal, the program run as a process, and readers for its table, JSON and log.

#include "FirmwareImages.h"
#include "PodPresets.h"
#include "QtPodSimulator.h"
#include "Pty.h"
#include "TestConfig.h"
#include "common/ByteText.h"
#include "upload/HexImage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vandrel::test {

inline constexpr int kWaitMs = 30000;
inline const Lines kImage = {Record(0x0100, {0x12, 0x34, 0xAB, 0xCD}),
                             Record(0x0104, {0xEF, 0x01, 0x5A}), kEnd};

QString printable(const std::string& bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        text += code < 32 || code > 126 ? QStringLiteral("<%1>").arg(code, 2, 16, QLatin1Char('0'))
                                        : QString(QLatin1Char(c));
    }
    return text;
}

std::string fileText(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

struct Pod
{
    explicit Pod(const podsim::PodOptions& options = WholeLinePod())
        : sim(std::make_unique<podsim::QtPodSimulator>(pty, options))
    {}

    std::string Path() const { return pty.SlavePath(); }
    int Escapes() const
    {
        return static_cast<int>(std::count(sim->Received().begin(), sim->Received().end(), 27));
    }

    podsim::Pty pty;
    std::unique_ptr<podsim::QtPodSimulator> sim;
};

// One run of the program; its output is read while this test's event loop keeps the simulators
// going.
// The program under test is the Windows one, run under Wine, when VANDREL_UPLOADER_WINDOWS names
// it (with VANDREL_WINE, the Wine to run it with, and WINEPREFIX, its prefix: scripts/wine-env.sh
// sets both). Its ports and drives are then links in the prefix (TestConfig), and it names files
// the Windows way.
inline bool OnWindows()
{
    return qEnvironmentVariableIsSet("VANDREL_UPLOADER_WINDOWS");
}

// What cannot exist on Windows is skipped there, with the reason.
#define SKIP_ON_WINDOWS(reason)                                                                    \
    do {                                                                                           \
        if (OnWindows())                                                                           \
            QSKIP(reason);                                                                         \
    } while (false)

// A file of the test's, as the program under test names it: under Wine the root of the Linux
// file system is drive Z:.
inline QString ForProgram(const std::string& path)
{
    QString name = QString::fromStdString(path);
    if (OnWindows() && name.startsWith(QLatin1Char('/')))
        name = QStringLiteral("Z:") + name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return name;
}

// The device the program reports for COM port `port`: the Linux device it is mapped to, or on
// Windows the COM port itself.
inline QString DeviceOf(unsigned port, const std::string& linuxDevice)
{
    return OnWindows() ? QStringLiteral("COM%1").arg(port) : QString::fromStdString(linuxDevice);
}

class Uploader
{
public:
    // `ownGroup`: the program and its children get a process group of their own, so that a
    // signal to the group reaches all of them, as a terminal's Ctrl+C does. `inChild` runs in
    // the program's process before it begins.
    // The folder the program starts in; the test's own when not set.
    void SetWorkingFolder(const QString& folder) { process_.setWorkingDirectory(folder); }

    void Start(const QStringList& arguments, bool ownGroup = false,
               std::function<void()> inChild = {})
    {
        process_.setChildProcessModifier([ownGroup, inChild] {
            if (ownGroup)
                ::setpgid(0, 0);
            if (inChild)
                inChild();
        });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                         [this] { take(out_, process_.readAllStandardOutput()); });
        QObject::connect(&process_, &QProcess::readyReadStandardError,
                         [this] { take(err_, process_.readAllStandardError()); });
        if (OnWindows()) {
            process_.start(qEnvironmentVariable("VANDREL_WINE"),
                           QStringList{qEnvironmentVariable("VANDREL_UPLOADER_WINDOWS")} +
                               arguments);
        } else {
            process_.start(QStringLiteral(UPLOADER_PROGRAM), arguments);
        }
    }

    // `waitMs`: for a run that takes longer than the usual one by design (a slow line).
    bool Finish(int waitMs = kWaitMs)
    {
        if (process_.state() != QProcess::NotRunning) {
            QSignalSpy finished(&process_, &QProcess::finished);
            if (!finished.wait(waitMs))
                return false;
        }
        take(out_, process_.readAllStandardOutput());
        take(err_, process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit;
    }

    // False when the program has already ended: there is nobody to signal then, and a pid of 0
    // would signal this test's own process group instead.
    bool Signal(int number, bool toGroup)
    {
        const auto pid = static_cast<pid_t>(process_.processId());
        if (pid <= 0)
            return false;
        return ::kill(toGroup ? -pid : pid, number) == 0;
    }

    // What the program reads on its standard input, and the input's end.
    void Write(const QByteArray& bytes) { process_.write(bytes); }
    void CloseInput() { process_.closeWriteChannel(); }

    int ExitCode() const { return process_.exitCode(); }
    qint64 Pid() const { return process_.processId(); }
    const QByteArray& Out() const { return out_; }
    const QByteArray& Err() const { return err_; }

    // The worker processes of this run that still run: the program's children. Under Wine they
    // are no children of its Linux process, so there they are found by their command line (the
    // Windows stage runs its tests one at a time, so they are this run's).
    QList<pid_t> Workers() const
    {
        QList<pid_t> workers;
        if (!OnWindows()) {
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(Pid()));
            if (children.open(QIODevice::ReadOnly)) {
                for (const QByteArray& id : children.readAll().split(' ')) {
                    if (!id.trimmed().isEmpty())
                        workers << static_cast<pid_t>(id.trimmed().toLong());
                }
            }
            return workers;
        }
        const QString program = OnWindows() ? qEnvironmentVariable("VANDREL_UPLOADER_WINDOWS")
                                            : QStringLiteral(UPLOADER_PROGRAM);
        const QString name = program.section(QLatin1Char('/'), -1);
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const pid_t pid = static_cast<pid_t>(entry.toLong(&isPid));
            if (!isPid)
                continue;
            QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> arguments = file.readAll().split('\0');
            const bool ours =
                std::any_of(arguments.begin(), arguments.end(), [&](const QByteArray& a) {
                    return QString::fromLocal8Bit(a).endsWith(name);
                });
            if (ours && arguments.contains("--worker") && inOurPrefix(entry))
                workers << pid;
        }
        return workers;
    }

private:
    // Under Wine the workers are no children of the program, so they are found by name, and
    // other runs of the same program (another test suite under Wine at the same time) are told
    // apart by their Wine prefix: each run of the suite has one of its own.
    static bool inOurPrefix(const QString& pid)
    {
        QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray ours = "WINEPREFIX=" + qgetenv("WINEPREFIX");
        return file.readAll().split('\0').contains(ours);
    }

    // Windows writes its lines with CR LF; the tests read LF.
    static void take(QByteArray& into, QByteArray bytes)
    {
        if (OnWindows())
            bytes.replace("\r\n", "\n");
        into += bytes;
    }

    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

// The one JSON object of a single port's --json output.
inline QJsonObject JsonResult(const QByteArray& out)
{
    const QList<QByteArray> lines = out.trimmed().split('\n');
    if (lines.size() != 1)
        return {};
    return QJsonDocument::fromJson(lines.front()).object();
}

// The object that --list-ports --json gives for `device`; empty when it lists no such device.
inline QJsonObject ListedPort(const QByteArray& out, const std::string& device)
{
    for (const QByteArray& line : out.trimmed().split('\n')) {
        const QJsonObject port = QJsonDocument::fromJson(line).object();
        if (port.value(QStringLiteral("device")).toString() == QString::fromStdString(device))
            return port;
    }
    return {};
}

inline QString FileText(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// SIGINT, SIGTERM and SIGHUP held back in this thread while it lives; a child forked meanwhile
// starts with them held back too.
class StopSignalsBlocked
{
public:
    StopSignalsBlocked()
    {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGHUP);
        ::pthread_sigmask(SIG_BLOCK, &stopSignals, &previous_);
    }
    ~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// The rows of the summary table, by port, without its header.
inline QMap<QString, QStringList> SummaryRows(const QByteArray& out)
{
    QMap<QString, QStringList> rows;
    bool inTable = false;
    for (const QByteArray& line : out.split('\n')) {
        const QStringList cells = QString::fromUtf8(line).split(
            QRegularExpression(QStringLiteral("\\s{2,}")), Qt::SkipEmptyParts);
        if (!cells.isEmpty() && cells.front() == QLatin1String("PORT")) {
            inTable = true;
            continue;
        }
        if (inTable && !cells.isEmpty())
            rows.insert(cells.front(), cells);
    }
    return rows;
}

// The text of a log row back as bytes: the control pictures that the log shows are the control
// characters that were on the line (U+2421 is DEL), and every other character is the byte of
// its code.
inline std::string Unpictured(const QString& text)
{
    std::string bytes;
    for (const QChar c : text) {
        if (c.unicode() >= 0x2400 && c.unicode() < 0x2420)
            bytes += static_cast<char>(c.unicode() - 0x2400);
        else if (c.unicode() == 0x2421)
            bytes += '\x7f';
        else
            bytes += static_cast<char>(c.toLatin1());
    }
    return bytes;
}

// A configuration of the test function's own (see TestConfig) and firmware files in it.
class UploaderFiles
{
protected:
    std::string file(const Lines& lines, const std::string& name = {})
    {
        return config_->WriteFile(name.empty() ? "image" + std::to_string(++files_) + ".hex" : name,
                                  fileText(lines));
    }
    // As the program under test names it.
    QString qfile(const Lines& lines) { return ForProgram(file(lines)); }

    std::unique_ptr<TestConfig> config_;
    int files_ = 0;
};

} // namespace vandrel::test
