#pragma once

#include <string>
#include <vector>

namespace vandrel::uploader {

// vandrel-upload --summary FILE...: the counts a line manager asks of production records (see
// ProductionRecord.h), per firmware (by its SHA-256) and per port, and for each firmware over
// all ports: Pods programmed, Pods failed and by what outcome, the first and the last start,
// and the median time per programmed Pod. A table, or with `json` one object per row. Lines
// that are not records (the half line a power cut left) are counted on standard error and
// otherwise skipped. Returns the exit status: 6 when a file cannot be read.
int RunSummary(const std::vector<std::string>& files, bool json);

} // namespace vandrel::uploader
