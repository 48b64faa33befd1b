#pragma once

#include "platform/LineSettings.h"
#include "uploader/StationMode.h"

#include <optional>
#include <string>
#include <vector>

namespace vandrel::uploader {

struct Options
{
    enum class Mode
    {
        Upload,
        Check,
        Convert,
        ListPorts,
        // The wake-up and the version query on each port, nothing written (--identify).
        Identify,
        // The counts of production records (--summary).
        Summary,
        // A child process that uploads to one port for the parent (the hidden --worker).
        Worker,
    };

    static constexpr int kDefaultBaud = 9600;
    // Workers that run at once; the other ports wait their turn. Enough for a production
    // fixture's ports, few enough that a thousand -p options do not fork a thousand processes.
    static constexpr int kDefaultJobs = 32;

    Mode mode = Mode::Upload;
    std::vector<std::string> ports;
    int baud = kDefaultBaud;
    bool highBoot = false;
    // The three uploads of the bootstrap path: the files named by the configuration file (the
    // one given, or the default one) or the two files given directly.
    bool bootstrap = false;
    std::optional<std::string> bootstrapIni;
    std::optional<std::string> highBootFile;
    std::optional<std::string> bootstrapFile;
    std::string firmware;
    std::optional<std::string> logFile;
    bool quiet = false;
    // -v: the wire on standard error as the log writes it; -vv: also the phases and waits.
    int verbosity = 0;
    bool json = false;
    // Upload a file that the check finds errors in, as the window would.
    bool force = false;
    // --convert: the file written.
    std::string convertOutput;
    int jobs = kDefaultJobs;
    // Tries again after a failed connect, wake-up or version query.
    int retries = 0;
    // --direction and --echo: they replace what devices.ini gives the ports.
    LineOverrides line;
    // The firmware's SHA-256 that the line expects, in lower-case hex digits (--expect-sha256).
    std::optional<std::string> expectSha256;
    // The production record that each port's result is appended to (--record).
    std::optional<std::string> recordFile;
    // --station: Pod after Pod until Ctrl+C, each found by probing or by the operator's Enter.
    StationMode station = StationMode::None;
    // --summary: the records it reads.
    std::vector<std::string> summaryFiles;
};

// What the command line asks for: options to run with, or a status to end with at once (after
// help, the version or a usage error, each already printed).
struct ParsedOptions
{
    std::optional<Options> options;
    int exitStatus = 0;
};

// The program's arguments after its name, as the bytes they are: a file name need not be valid
// UTF-8.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

} // namespace vandrel::uploader
