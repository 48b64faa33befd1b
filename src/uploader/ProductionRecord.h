#pragma once

#include "uploader/WorkerProtocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace vandrel::uploader {

// The production record (--record FILE): one JSON line per Pod programmed or failed, so that a
// line can show what was burned into which Pod, from which exact file.
//
// Each line is appended with one write to a file opened for appending, and flushed to the disk
// before the program goes on: several stations (processes, or computers on a shared folder)
// can append to one file, each line stays whole, and a power cut loses at most the line being
// written.

// The record's line for a port's result (with its line end): when the port began and ended,
// the host, the program's version, the port and its device, the firmware (and every file of
// the bootstrap path) by path, size and SHA-256, the Pod's version reply and the mode, the
// status, result and message, the phases' durations, and the log file if there is one.
std::string RecordLine(const PortResult& result, const std::string& endedAt,
                       const std::optional<std::string>& logFile);

// Appends `line` to `path` as one write and flushes it to the disk; false with `error` set to
// why it could not.
bool AppendRecordLine(const std::string& path, std::string_view line, std::string& error);

// This computer's name, for the record.
std::string HostName();

} // namespace vandrel::uploader
