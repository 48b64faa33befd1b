// vandrel-upload: firmware upload from the command line, for service benches, production lines
// and build servers. The same engine as the window's PROGRAM, without a window.

#include "uploader/ExitStatus.h"
#include "uploader/Options.h"
#include "uploader/PortList.h"
#include "uploader/PreflightCheck.h"
#include "uploader/Supervisor.h"
#include "uploader/UploadWorker.h"

#include <QCoreApplication>

using namespace vandrel::uploader;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandrel-upload"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));

    const ParsedOptions parsed = ParseOptions(QCoreApplication::arguments());
    if (!parsed.options)
        return parsed.exitStatus;
    const Options& options = *parsed.options;

    switch (options.mode) {
    case Options::Mode::ListPorts:
        return RunListPorts(options.json);
    case Options::Mode::Check:
        return RunCheck(options.firmware, options.baud);
    case Options::Mode::Worker:
        return RunWorker(options.workerJob);
    case Options::Mode::Upload:
        break;
    }
    return RunUpload(options);
}
