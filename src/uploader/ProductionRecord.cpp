#include "uploader/ProductionRecord.h"

#include "common/ByteText.h"

namespace vandrel::uploader {

std::string RecordLine(const PortResult& result, const std::string& endedAt,
                       const std::optional<std::string>& logFile)
{
    Json record = ForDisplay(EncodeResult(result));
    record.erase(Event::Key);
    record["endedAt"] = endedAt;
    record["host"] = ForDisplay(Json{{"host", JsonText(HostName())}})["host"];
    // The last file is the firmware; the others are the bootstrap path's.
    if (!result.files.empty())
        record["firmware"] = record["files"].back();
    // What the Pod said of itself, from the furthest the port got.
    for (auto upload = result.uploads.rbegin(); upload != result.uploads.rend(); ++upload) {
        if (upload->podVersion && upload->perByte) {
            record["podVersion"] = HexDigits(*upload->podVersion, 2);
            record["mode"] = *upload->perByte ? "per-byte" : "whole-line";
            break;
        }
    }
    if (logFile)
        record["log"] = ForDisplay(Json{{"log", JsonText(*logFile)}})["log"];
    return record.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

} // namespace vandrel::uploader
