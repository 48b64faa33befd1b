#pragma once

#include "uploader/Options.h"
#include "uploader/PreflightCheck.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::uploader {

// One upload of the sequence.
struct UploadStep
{
    std::string file;
    bool highBoot = false;
    // The file's bytes, read once before any port is opened; shared, since every port's job
    // holds them.
    std::shared_ptr<const std::string> text;
    // The text's SHA-256, in hex digits: the image's name in the record.
    std::string sha256;
};

// The uploads one port runs: the firmware alone, or the HighBoot file, the bootstrap file and
// the firmware, each with its file's bytes. `error` is set instead when a file is missing,
// cannot be read or is not a regular file of sensible size, or the bootstrap configuration does
// not name both files: then no port is opened at all.
struct UploadPlan
{
    std::vector<UploadStep> steps;
    std::string error;
    // When a file's check found errors: the file and its findings, for the user.
    std::optional<CheckReport> check;
    std::string checkedFile;
};

UploadPlan MakeUploadPlan(const Options& options);

} // namespace vandrel::uploader
