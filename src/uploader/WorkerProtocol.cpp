#include "uploader/WorkerProtocol.h"

#include "uploader/ExitStatus.h"

namespace vandrel::uploader {

std::string JsonText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            text += c;
        } else {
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
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
            bytes += static_cast<char>((lead & 0x03) << 6 | (text[i + 1] & 0x3F));
            ++i;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string StringField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return TextBytes(it->get_ref<const std::string&>());
}

namespace {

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

Json ForDisplay(const Json& result)
{
    Json shown = Json::object();
    for (auto it = result.begin(); it != result.end(); ++it)
        shown[it.key()] = displayed(it.value());
    return shown;
}

std::string EncodeJob(const WorkerJob& job)
{
    Json steps = Json::array();
    for (const UploadStep& step : job.steps)
        steps.push_back({{"file", JsonText(step.file)},
                         {"highBoot", step.highBoot},
                         {"size", step.text ? step.text->size() : 0}});
    Json object = {{"port", JsonText(job.port)},
                   {"baud", job.baud},
                   {"steps", steps},
                   {"retries", job.retries}};
    if (job.logFile)
        object["log"] = JsonText(*job.logFile);
    if (job.line.direction)
        object["direction"] = DirectionText(*job.line.direction);
    if (job.line.echo)
        object["echo"] = EchoText(*job.line.echo);
    return object.dump();
}

std::optional<WorkerJob> DecodeJob(std::string_view text, std::vector<std::size_t>& sizes)
{
    sizes.clear();
    const Json object = Json::parse(text, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    WorkerJob job;
    job.port = StringField(object, "port");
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
        job.steps.push_back({StringField(step, "file"), step.value("highBoot", false), nullptr});
    }
    if (object.contains("log"))
        job.logFile = StringField(object, "log");
    if (object.contains("direction"))
        job.line.direction = ParseDirection(StringField(object, "direction"), nullptr);
    if (object.contains("echo"))
        job.line.echo = ParseEcho(StringField(object, "echo"), nullptr);
    if (job.port.empty() || job.baud <= 0 || job.steps.empty())
        return std::nullopt;
    return job;
}

Json ResultEvent(const PortResult& result)
{
    Json event = {
        {Event::Key, Event::Result},
        {"port", JsonText(result.port)},
        {"device", JsonText(result.device)},
        {"status", result.status},
        {"result", ResultName(result.status)},
        {"kind", result.kind},
        {"code", result.code},
        {"message", JsonText(result.message)},
        {"elapsedMs", result.elapsedMs},
        {"bytesSent", result.bytesSent},
        {"dataSum", result.dataSum},
        {"phases", result.phases},
        {"uploads", result.uploads},
    };
    if (result.baud)
        event["baud"] = *result.baud;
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

std::string EventLine(const Json& event)
{
    return event.dump() + '\n';
}

std::optional<Json> ParseEventLine(std::string_view line)
{
    Json event = Json::parse(line, nullptr, false);
    if (!event.is_object() || !event.contains(Event::Key))
        return std::nullopt;
    return event;
}

} // namespace vandrel::uploader
