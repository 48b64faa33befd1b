// vandrel-upload: firmware upload from the command line, for service benches, production lines
// and build servers. The same engine as the window's PROGRAM, without a window.

#include "platform/Process.h"
#include "platform/Signals.h"
#include "uploader/ExitStatus.h"
#include "uploader/HexConversion.h"
#include "uploader/Options.h"
#include "uploader/PortList.h"
#include "uploader/PreflightCheck.h"
#include "uploader/RecordSummary.h"
#include "uploader/Supervisor.h"
#include "uploader/UploadWorker.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace vandrel;
using namespace vandrel::uploader;

int main(int argc, char* argv[])
{
    // Before anything else: a request to end in the first milliseconds must find its handler,
    // not the default action that would end the program without a word. A worker leaves Ctrl+C
    // to its parent, which counts it once for all ports (it starts the worker with Ctrl+C
    // ignored).
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    const bool worker =
        std::find(arguments.begin(), arguments.end(), "--worker") != arguments.end();
    if (worker)
        InstallEndRequestCapture({EndSignal::Terminate, EndSignal::Hangup});
    else
        InstallEndRequestCapture({EndSignal::Interrupt, EndSignal::Terminate, EndSignal::Hangup});

    IgnoreFileSizeLimit();

    const ParsedOptions parsed = ParseOptions(arguments);
    if (!parsed.options)
        return parsed.exitStatus;
    const Options& options = *parsed.options;

    switch (options.mode) {
    case Options::Mode::ListPorts:
        return RunListPorts(options.json);
    case Options::Mode::Check:
        return RunCheck(options.firmware, options.baud);
    case Options::Mode::Convert:
        return RunConvert(options.firmware, options.convertOutput);
    case Options::Mode::Worker:
        return RunWorker();
    case Options::Mode::Summary:
        return RunSummary(options.summaryFiles, options.json);
    case Options::Mode::Upload:
    case Options::Mode::Identify:
        break;
    }
    return RunUpload(options);
}
