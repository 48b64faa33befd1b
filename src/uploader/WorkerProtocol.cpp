/*
 * Translates jobs and events between the program's structs and JSON text that fits on one line, in
 * both directions. EncodeJob and DecodeJob carry a job one way, with sizes and hashes in place of
 * the file contents. EncodeResult builds a result event, EventLine turns it into a line,
 * ParseEventLine takes a line apart again and DecodeResult rebuilds the struct. Each encoder
 * shares its key names with a decoder, so the two sides must be changed together. Free text passes
 * through JsonText on the way out and StringField on the way in, so that bytes that are not UTF-8
 * survive. Nothing is kept between calls.
 */
#include "uploader/WorkerProtocol.h"

#include "common/ByteText.h"
#include "uploader/ExitStatus.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

namespace vandrel::uploader {

// Maps each byte to the code point of the same number, so the result is valid UTF-8 whatever the
// input was. That matters because dump(), as EncodeJob and EventLine call it, throws on a string
// that is not UTF-8. Text that is already UTF-8 is encoded a second time and is readable only
// after TextBytes.
std::string JsonText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            text += c;
        } else {
            // Code points U+0080 to U+00FF take two bytes: the top two bits go into the lead, the
            // low six into the second. Byte 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

std::string TextBytes(std::string_view text)
{
    // The inverse of JsonText: code points up to U+00FF back to their byte. Anything else
    // (which JsonText never makes) is kept as it is.
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Only the leads 0xC2 and 0xC3 can come from JsonText, since a byte's top two bits are 2
        // or 3 from 0x80 on. A lead at the very end of the text has no partner and is copied as it
        // is.
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
            // The lead's low two bits return to the top: 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9.
            bytes += static_cast<char>((lead & 0x03) << 6 | (text[i + 1] & 0x3F));
            ++i;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// A missing key, a null and a value of another type all read as an empty string, so a caller that
// must tell absent from empty has to look for the key itself. `object` must be a JSON object or
// null.
std::string StringField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return TextBytes(it->get_ref<const std::string&>());
}

namespace {

// Undoes JsonText in every string of a value, however deeply nested, for a reader who expects
// ordinary UTF-8. A file name with the bytes C3 A9 crosses as two code points and comes out here
// as the single character é; a lone byte E9 becomes the replacement character U+FFFD. That loss
// cannot be undone, so the outcome is for showing and not for DecodeResult.
Json displayed(const Json& value)
{
    if (value.is_string()) {
        // The bytes, then as UTF-8 with every sequence that is not replaced: dump() does that.
        const Json bytes = TextBytes(value.get_ref<const std::string&>());
        return Json::parse(bytes.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    if (value.is_array()) {
        Json array = Json::array();
        for (const Json& item : value)
            array.push_back(displayed(item));
        return array;
    }
    if (value.is_object())
        return ForDisplay(value);
    return value;
}

} // namespace

// Works on a copy and leaves `result` as it was. Keys are taken over unchanged; only values are
// converted. It and displayed() call each other for nested objects.
Json ForDisplay(const Json& result)
{
    Json shown = Json::object();
    for (auto it = result.begin(); it != result.end(); ++it)
        shown[it.key()] = displayed(it.value());
    return shown;
}

namespace {

// The port as the parent parsed it: which of its three kinds, and that kind's fields.
Json portObject(const PortTarget& port)
{
    // The first kind that is set wins, and portOf tests the keys in the same order: COM number,
    // USB identity, path.
    if (port.comNumber)
        return {{"com", *port.comNumber}};
    if (port.usb) {
        Json usb = {{"vendor", port.usb->vendorId}, {"product", port.usb->productId}};
        if (port.usb->serialNumber)
            usb["serial"] = JsonText(*port.usb->serialNumber);
        return {{"usb", usb}};
    }
    return {{"path", JsonText(port.path)}};
}

// Reads a number only when it is a non-negative integer that fits `Number`. The range is checked
// before the cast, so 65536 asked for as a 16-bit field is refused instead of wrapping to 0.
template <typename Number> std::optional<Number> unsignedField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > std::numeric_limits<Number>::max())
        return std::nullopt;
    return static_cast<Number>(it->get<std::uint64_t>());
}

// Rebuilds what portObject wrote, or gives nothing when the port cannot be told.
std::optional<PortTarget> portOf(const Json& object)
{
    if (!object.is_object())
        return std::nullopt;
    PortTarget port;
    // Once "com" is present it decides: a bad number refuses the port and does not fall through to
    // the other kinds.
    if (object.contains("com")) {
        port.comNumber = unsignedField<unsigned>(object, "com");
        if (!port.comNumber || *port.comNumber > PortTarget::kHighestComNumber)
            return std::nullopt;
    } else if (const auto usb = object.find("usb"); usb != object.end() && usb->is_object()) {
        const auto vendor = unsignedField<std::uint16_t>(*usb, "vendor");
        const auto product = unsignedField<std::uint16_t>(*usb, "product");
        if (!vendor || !product)
            return std::nullopt;
        port.usb = UsbIdentity{*vendor, *product, std::nullopt};
        // The key is tested first, so that a serial number that was never given stays unset and
        // does not turn into an empty one.
        if (usb->contains("serial"))
            port.usb->serialNumber = StringField(*usb, "serial");
    } else {
        port.path = StringField(object, "path");
        if (port.path.empty())
            return std::nullopt;
    }
    return port;
}

// Indexed like PhaseDurations::phases, for writing and for reading. The assertion below checks
// only the number of names, not their order, so a new phase needs its name at the matching
// position.
constexpr std::array kPhaseKeys = {"wake-up", "version", "records", "checksum", "start", "burn"};
static_assert(kPhaseKeys.size() == std::tuple_size_v<decltype(PhaseDurations::phases)>,
              "a name for each phase");

// A phase without a time gets no key, which keeps it distinct from one that took 0 ms; phasesOf
// reads a missing key back as unset.
Json phasesObject(const PhaseDurations& durations)
{
    Json phases = Json::object();
    if (durations.connect)
        phases["connect"] = *durations.connect;
    for (std::size_t i = 0; i < kPhaseKeys.size(); ++i) {
        if (durations.phases[i])
            phases[kPhaseKeys[i]] = *durations.phases[i];
    }
    return phases;
}

// Accepts signed and unsigned integers, but no fractions, strings or null. Callers rely on null
// giving nothing, as for the "kind" and "code" of a missing outcome.
std::optional<std::int64_t> integerField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<std::int64_t>();
}

PhaseDurations phasesOf(const Json& object)
{
    PhaseDurations durations;
    if (!object.is_object())
        return durations;
    durations.connect = integerField(object, "connect");
    for (std::size_t i = 0; i < kPhaseKeys.size(); ++i)
        durations.phases[i] = integerField(object, kPhaseKeys[i]);
    return durations;
}

// An outcome crosses as its kind and code (UploadOutcome::Kind and Code): null when none.
void putOutcome(Json& object, const std::optional<UploadOutcome>& outcome)
{
    object["kind"] = outcome ? Json(outcome->Kind()) : Json();
    object["code"] = outcome ? Json(outcome->Code()) : Json();
}

std::optional<UploadOutcome> outcomeOf(const Json& object)
{
    const std::optional<std::int64_t> kind = integerField(object, "kind");
    const std::optional<std::int64_t> code = integerField(object, "code");
    // Both halves are needed, and each must lie in 0 to 255 before it is narrowed to int; a huge
    // number would otherwise be cut down to some other code.
    if (!kind || !code || *kind < 0 || *kind > 0xFF || *code < 0 || *code > 0xFF)
        return std::nullopt;
    return OutcomeOf(static_cast<int>(*kind), static_cast<int>(*code));
}

// The number of digits must agree with the one given to hexOf for the same key, which refuses text
// of another length.
template <typename Number> Json hexOrNull(const std::optional<Number>& value, int digits)
{
    return value ? Json(HexDigits(*value, digits)) : Json();
}

// The exact length bounds the value, which makes the last cast lossless: two digits reach at most
// 0xFF for a version, four at most 0xFFFF for a data sum.
template <typename Number>
std::optional<Number> hexOf(const Json& object, const char* key, std::size_t digits)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() ||
        it->get_ref<const std::string&>().size() != digits)
        return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Parsing stops without an error at the first character that is no hex digit: "1G" yields 1
    // with `stop` at the G. Only the check of `stop` refuses it.
    if (error != std::errc() || stop != text.data() + text.size())
        return std::nullopt;
    return static_cast<Number>(value);
}

const char* modeName(bool perByte)
{
    return perByte ? "per-byte" : "whole-line";
}

// Missing or null means the mode is not known. Any other text than "per-byte" counts as
// whole-line.
std::optional<bool> perByteOf(const Json& object)
{
    const std::string mode = StringField(object, "mode");
    if (mode.empty())
        return std::nullopt;
    return mode == modeName(true);
}

Json uploadObject(const UploadSummary& upload)
{
    Json object = {
        {"file", JsonText(upload.file)},
        {"highBoot", upload.highBoot},
        {"status", upload.status},
        {"result", ResultName(upload.status)},
        {"message", JsonText(upload.message)},
        {"mode", upload.perByte ? Json(modeName(*upload.perByte)) : Json()},
        {"podVersion", hexOrNull(upload.podVersion, 2)},
        {"dataSum", hexOrNull(upload.dataSum, 4)},
        {"bytesSent", upload.bytesSent},
        {"elapsedMs", upload.elapsedMs},
        {"phases", phasesObject(upload.phases)},
    };
    putOutcome(object, upload.outcome);
    return object;
}

// Lenient where DecodeJob is strict: missing numbers become 0 and missing optional values stay
// unset, so one sparse entry does not cost the whole result.
UploadSummary uploadOf(const Json& object)
{
    UploadSummary upload;
    upload.file = StringField(object, "file");
    upload.highBoot = object.value("highBoot", false);
    upload.status = static_cast<int>(integerField(object, "status").value_or(0));
    upload.outcome = outcomeOf(object);
    upload.message = StringField(object, "message");
    upload.perByte = perByteOf(object);
    upload.podVersion = hexOf<std::uint8_t>(object, "podVersion", 2);
    upload.dataSum = hexOf<std::uint16_t>(object, "dataSum", 4);
    upload.bytesSent = integerField(object, "bytesSent").value_or(0);
    upload.elapsedMs = integerField(object, "elapsedMs").value_or(0);
    upload.phases = phasesOf(object.value("phases", Json()));
    return upload;
}

// The names used on the wire, searched in both directions by PortEndingName and PortEndingNamed.
// An ending left out here would be sent as "outcome" and so arrive as a different one.
constexpr std::array kEndingNames = {
    std::pair{PortEnding::Outcome, "outcome"},
    std::pair{PortEnding::NoConnection, "no-connection"},
    std::pair{PortEnding::ConnectionLost, "connection-lost"},
    std::pair{PortEnding::Flooded, "flooded"},
    std::pair{PortEnding::FileProblem, "file-problem"},
    std::pair{PortEnding::ProgramError, "program-error"},
    std::pair{PortEnding::Interrupted, "interrupted"},
    std::pair{PortEnding::ProcessLost, "process-lost"},
    std::pair{PortEnding::NotStarted, "not-started"},
};

} // namespace

// Keeps the order of the steps. A step without its text is listed with size 0, its hash unchanged.
std::vector<FileDigest> DigestsOf(const std::vector<UploadStep>& steps)
{
    std::vector<FileDigest> files;
    for (const UploadStep& step : steps)
        files.push_back({step.file, step.highBoot, step.text ? step.text->size() : 0, step.sha256});
    return files;
}

std::string UtcTimestamp()
{
    // Seconds and milliseconds come from this one reading; two readings could fall on either side
    // of a full second and give a time almost a second off.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
#ifdef _WIN32
    ::gmtime_s(&utc, &seconds);
#else
    ::gmtime_r(&seconds, &utc);
#endif
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Appends after what strftime wrote, padded to three digits: 7 ms becomes ".007Z".
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(ms));
    return text;
}

const char* PortEndingName(PortEnding ending)
{
    for (const auto& [value, name] : kEndingNames) {
        if (value == ending)
            return name;
    }
    return "outcome";
}

// Unknown names give nothing, and DecodeResult then refuses the event.
std::optional<PortEnding> PortEndingNamed(std::string_view name)
{
    for (const auto& [value, text] : kEndingNames) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

// The result holds no line break, since dump() without indentation writes none and escapes those
// inside strings. Settings at their default are left out, and DecodeJob restores the default for a
// missing key.
std::string EncodeJob(const WorkerJob& job)
{
    // Made an array from the start, so that a job without steps sends [] and not null, which
    // DecodeJob would refuse.
    Json steps = Json::array();
    for (const UploadStep& step : job.steps)
        steps.push_back({{"file", JsonText(step.file)},
                         {"highBoot", step.highBoot},
                         {"size", step.text ? step.text->size() : 0},
                         {"sha256", step.sha256}});
    Json object = {{"port", portObject(job.port)},
                   {"baud", job.baud},
                   {"steps", steps},
                   {"retries", job.retries}};
    if (job.logFile)
        object["log"] = JsonText(*job.logFile);
    if (job.line.direction)
        object["direction"] = DirectionText(*job.line.direction);
    if (job.line.echo)
        object["echo"] = EchoText(*job.line.echo);
    if (job.identify)
        object["identify"] = true;
    if (job.verbosity > 0)
        object["verbosity"] = job.verbosity;
    if (job.station != StationMode::None)
        object["station"] = job.station == StationMode::Enter ? "enter" : "probe";
    return object.dump();
}

// Each step comes back with a null text, and its length goes to the same index of `sizes`; the
// caller has to supply the contents. When nothing is returned, `sizes` may still hold the lengths
// read before the refusal.
std::optional<WorkerJob> DecodeJob(std::string_view text, std::vector<std::size_t>& sizes)
{
    sizes.clear();
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and is caught by the next check.
    const Json object = Json::parse(text, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    WorkerJob job;
    const std::optional<PortTarget> port = portOf(object.value("port", Json()));
    if (!port)
        return std::nullopt;
    job.port = *port;
    job.baud = object.value("baud", 0);
    job.retries = object.value("retries", 0);
    const auto steps = object.find("steps");
    if (steps == object.end() || !steps->is_array())
        return std::nullopt;
    for (const Json& step : *steps) {
        if (!step.is_object())
            return std::nullopt;
        const auto size = step.find("size");
        if (size == step.end() || !size->is_number_unsigned())
            return std::nullopt;
        sizes.push_back(size->get<std::size_t>());
        job.steps.push_back({StringField(step, "file"), step.value("highBoot", false), nullptr,
                             StringField(step, "sha256")});
    }
    if (object.contains("log"))
        job.logFile = StringField(object, "log");
    if (object.contains("direction"))
        job.line.direction = ParseDirection(StringField(object, "direction"), nullptr);
    if (object.contains("echo"))
        job.line.echo = ParseEcho(StringField(object, "echo"), nullptr);
    job.identify = object.value("identify", false);
    job.verbosity = object.value("verbosity", 0);
    const std::string station = object.value("station", std::string());
    job.station = station == "enter"   ? StationMode::Enter
                  : station == "probe" ? StationMode::Probe
                                       : StationMode::None;
    // A job either identifies or uploads: no steps with `identify`, at least one without it. One
    // step together with `identify` compares false with true and is refused.
    if (job.baud <= 0 || job.steps.empty() != job.identify)
        return std::nullopt;
    return job;
}

// `name` becomes the event's name, so the same fields can serve different events; DecodeResult
// must be given the same one. "result" is derived from the status for readers of the JSON and is
// not read back, nor is "version", which is this program's and not the Pod's.
Json EncodeResult(const PortResult& result, const char* name)
{
    Json event = {
        {Event::Key, name},
        {"port", JsonText(result.port)},
        {"device", JsonText(result.device)},
        {"status", result.status},
        {"result", ResultName(result.status)},
        {"ending", PortEndingName(result.ending)},
        {"version", VANDREL_VERSION},
        {"files", Json::array()},
        {"message", JsonText(result.message)},
        {"elapsedMs", result.elapsedMs},
        {"bytesSent", result.bytesSent},
        {"dataSum", hexOrNull(result.dataSum, 4)},
        {"phases", phasesObject(result.phases)},
        {"uploads", Json::array()},
    };
    putOutcome(event, result.outcome);
    if (!result.startedAt.empty())
        event["startedAt"] = result.startedAt;
    for (const FileDigest& file : result.files)
        event["files"].push_back({{"file", JsonText(file.file)},
                                  {"highBoot", file.highBoot},
                                  {"size", file.size},
                                  {"sha256", file.sha256}});
    for (const UploadSummary& upload : result.uploads)
        event["uploads"].push_back(uploadObject(upload));
    if (result.baud)
        event["baud"] = *result.baud;
    // The three identity fields are written together or not at all.
    if (result.identity) {
        event["podVersion"] = HexDigits(result.identity->version, 2);
        event["mode"] = modeName(result.identity->perByte);
        event["answerMs"] = result.identity->answerMs;
    }
    if (!result.logProblem.empty())
        event["logError"] = JsonText(result.logProblem);
    if (!result.serverWarning.empty())
        event["serverWarning"] = JsonText(result.serverWarning);
    if (result.signal)
        event["signal"] = *result.signal;
    if (!result.hint.empty())
        event["hint"] = JsonText(result.hint);
    return event;
}

// Only the event's name, the status and a known ending are required. Everything else falls back to
// empty, 0 or unset, and entries of "files" and "uploads" that are not objects are skipped.
std::optional<PortResult> DecodeResult(const Json& event, const char* name)
{
    if (!event.is_object() || event.value(Event::Key, std::string()) != name)
        return std::nullopt;
    const std::optional<std::int64_t> status = integerField(event, "status");
    const std::optional<PortEnding> ending = PortEndingNamed(event.value("ending", std::string()));
    if (!status || !ending)
        return std::nullopt;
    PortResult result;
    result.port = StringField(event, "port");
    result.device = StringField(event, "device");
    if (const auto baud = integerField(event, "baud"))
        result.baud = static_cast<int>(*baud);
    result.status = static_cast<int>(*status);
    result.ending = *ending;
    result.startedAt = StringField(event, "startedAt");
    if (const auto files = event.find("files"); files != event.end() && files->is_array()) {
        for (const Json& file : *files) {
            if (file.is_object())
                result.files.push_back({StringField(file, "file"), file.value("highBoot", false),
                                        unsignedField<std::uint64_t>(file, "size").value_or(0),
                                        StringField(file, "sha256")});
        }
    }
    result.outcome = outcomeOf(event);
    result.message = StringField(event, "message");
    result.elapsedMs = integerField(event, "elapsedMs").value_or(0);
    result.bytesSent = integerField(event, "bytesSent").value_or(0);
    result.dataSum = hexOf<std::uint16_t>(event, "dataSum", 4);
    result.phases = phasesOf(event.value("phases", Json()));
    if (const auto uploads = event.find("uploads"); uploads != event.end() && uploads->is_array()) {
        for (const Json& upload : *uploads) {
            if (upload.is_object())
                result.uploads.push_back(uploadOf(upload));
        }
    }
    result.logProblem = StringField(event, "logError");
    result.serverWarning = StringField(event, "serverWarning");
    if (const auto signal = integerField(event, "signal"))
        result.signal = static_cast<int>(*signal);
    result.hint = StringField(event, "hint");
    const std::optional<std::uint8_t> version = hexOf<std::uint8_t>(event, "podVersion", 2);
    const std::optional<bool> perByte = perByteOf(event);
    const std::optional<std::int64_t> answerMs = integerField(event, "answerMs");
    // An identity is rebuilt only from all three parts; a version alone is dropped.
    if (version && perByte && answerMs)
        result.identity = PodIdentity{*version, *perByte, *answerMs};
    return result;
}

// The line break ends the event: dump() escapes any inside strings, so a reader can split the
// stream at line ends.
std::string EventLine(const Json& event)
{
    return event.dump() + '\n';
}

// Gives nothing for text that is not JSON or is an object without an event name, so a stray line
// does not throw.
std::optional<Json> ParseEventLine(std::string_view line)
{
    Json event = Json::parse(line, nullptr, false);
    if (!event.is_object() || !event.contains(Event::Key))
        return std::nullopt;
    return event;
}

} // namespace vandrel::uploader
