#include "uploader/UploadPlan.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/DeviceMap.h"
#include "platform/PlatformServices.h"
#include "platform/TextFile.h"
#include "upload/BootstrapIni.h"
#include "uploader/PreflightCheck.h"
#include "uploader/Sha256.h"

namespace vandrel::uploader {

namespace {

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

// Where a path leads, for messages about files that are not there: a drive-letter path alone
// would leave the user guessing which folder was searched.
std::string described(const std::string& path)
{
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    if (!local)
        return quoted(path) + " (no folder is mapped to drive " + path.substr(0, 1) + ")";
    if (*local != path)
        return quoted(path) + " (" + *local + ")";
    return quoted(path);
}

// The bootstrap path's first two files, from the configuration file; false with `error` set
// when it is missing, unreadable or incomplete.
bool readBootstrapIni(const std::string& ini, UploadPlan& plan)
{
    if (!IsExistingFile(ini)) {
        plan.error = "Bootstrap configuration " + described(ini) + " not found.";
        return false;
    }
    BootstrapSettings settings;
    try {
        settings = ParseBootstrapIni(LoadTextFile(ini));
    } catch (const FileError& error) {
        plan.error = DefaultErrorReportText(error.Message());
        return false;
    }
    if (!settings.highBootPath || settings.highBootPath->empty() || !settings.bootstrapPath ||
        settings.bootstrapPath->empty()) {
        plan.error = "Bootstrap configuration " + described(ini) +
                     " does not name both HIGHBOOTPATH and BOOTSTRAPPATH in [BOOTSTRAPPING].";
        return false;
    }
    plan.steps.push_back({*settings.highBootPath, true, {}, {}});
    plan.steps.push_back({*settings.bootstrapPath, false, {}, {}});
    return true;
}

} // namespace

UploadPlan MakeUploadPlan(const Options& options)
{
    UploadPlan plan;
    if (options.highBootFile && options.bootstrapFile) {
        plan.steps.push_back({*options.highBootFile, true, {}, {}});
        plan.steps.push_back({*options.bootstrapFile, false, {}, {}});
    } else if (options.bootstrap &&
               !readBootstrapIni(options.bootstrapIni.value_or(kBootstrapIniPath), plan)) {
        return plan;
    }
    plan.steps.push_back({options.firmware, options.highBoot, {}, {}});

    // Read each file once, before any port is opened: a file that cannot be read would fail on
    // every port alike, and better before a Pod has been woken for nothing. The workers get
    // these bytes and never read the file themselves: a file changed meanwhile, or a FIFO that
    // gives its bytes only once, cannot make the ports upload different things.
    for (UploadStep& step : plan.steps) {
        try {
            step.text = std::make_shared<const std::string>(ReadTextFile(step.file));
            step.sha256 = Sha256::HexOf(*step.text);
            // A line pins its image: another file of the same name goes nowhere.
            if (&step == &plan.steps.back() && options.expectSha256 &&
                step.sha256 != *options.expectSha256) {
                plan.error = "The file " + quoted(step.file) + " has the SHA-256 " + step.sha256 +
                             ", not the " + *options.expectSha256 + " expected: nothing was sent.";
                plan.steps.clear();
                return plan;
            }
            // Nothing goes out from a file that cannot succeed: a record the Pod refuses would
            // end the upload after everything before it was sent, and a wrong record checksum
            // would reach the Pod unnoticed (both sides add up the same wrong bytes).
            const CheckReport report = CheckHexText(*step.text);
            if (!options.force && report.Has(CheckFinding::Severity::Error)) {
                plan.check = report;
                plan.checkedFile = step.file;
                // --force cannot help a file with an indented record: the upload itself
                // refuses it.
                plan.error = "The file " + quoted(step.file) +
                             " has errors that would fail the upload or reach the Pod: nothing "
                             "was sent" +
                             (report.indentedCount == 0 ? " (--force uploads it all the same)."
                                                        : ".");
                plan.steps.clear();
                return plan;
            }
        } catch (const FileError& error) {
            plan.error = DefaultErrorReportText(error.Message());
            plan.steps.clear();
            return plan;
        }
    }
    return plan;
}

} // namespace vandrel::uploader
