// vandrel-upload: firmware upload from the command line, for service benches, production lines
// and build servers. The same engine as the window's PROGRAM, without a window.

#include "platform/SignalWatcher.h"
#include "uploader/ExitStatus.h"
#include "uploader/Options.h"
#include "uploader/PortList.h"
#include "uploader/PreflightCheck.h"
#include "uploader/Supervisor.h"
#include "uploader/UploadWorker.h"
#include "uploader/WorkerProtocol.h"

#include <QCoreApplication>
#include <csignal>
#include <cstring>

using namespace vandrel::uploader;

namespace {

bool isWorker(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--worker") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything else: a signal in the first milliseconds must find its handler, not the
    // default action that would end the program without a word. A worker leaves Ctrl+C to its
    // parent, which counts it once for all ports.
    if (isWorker(argc, argv)) {
        std::signal(SIGINT, SIG_IGN);
        vandrel::SignalWatcher::CaptureEarly({SIGTERM, SIGHUP});
    } else {
        vandrel::SignalWatcher::CaptureEarly({SIGINT, SIGTERM, SIGHUP});
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandrel-upload"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));

    // The arguments as the bytes they are: QCoreApplication::arguments() would decode them, and
    // a file name that is not valid UTF-8 would no longer name its file.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << JsonText(argv[i]);
    const ParsedOptions parsed = ParseOptions(arguments);
    if (!parsed.options)
        return parsed.exitStatus;
    const Options& options = *parsed.options;

    switch (options.mode) {
    case Options::Mode::ListPorts:
        return RunListPorts(options.json);
    case Options::Mode::Check:
        return RunCheck(options.firmware, options.baud);
    case Options::Mode::Worker:
        return RunWorker();
    case Options::Mode::Upload:
        break;
    }
    return RunUpload(options);
}
