#include "uploader/WorkerProtocol.h"

#include "uploader/ExitStatus.h"

#include <QJsonDocument>

namespace vandrel::uploader {

QString JsonText(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string TextBytes(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

namespace {

QJsonValue displayed(const QJsonValue& value)
{
    if (value.isString())
        return QString::fromUtf8(value.toString().toLatin1());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& item : value.toArray())
            array.append(displayed(item));
        return array;
    }
    if (value.isObject())
        return ForDisplay(value.toObject());
    return value;
}

} // namespace

QJsonObject ForDisplay(const QJsonObject& result)
{
    QJsonObject shown;
    for (auto it = result.begin(); it != result.end(); ++it)
        shown.insert(it.key(), displayed(it.value()));
    return shown;
}

QByteArray EncodeJob(const WorkerJob& job)
{
    QJsonArray steps;
    for (const UploadStep& step : job.steps)
        steps.append(QJsonObject{{QStringLiteral("file"), JsonText(step.file)},
                                 {QStringLiteral("highBoot"), step.highBoot},
                                 {QStringLiteral("text"), JsonText(step.text)}});
    QJsonObject object{{QStringLiteral("port"), job.port},
                       {QStringLiteral("baud"), job.baud},
                       {QStringLiteral("steps"), steps}};
    if (job.logFile)
        object.insert(QStringLiteral("log"), JsonText(*job.logFile));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<WorkerJob> DecodeJob(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    WorkerJob job;
    job.port = object.value(QStringLiteral("port")).toString();
    job.baud = object.value(QStringLiteral("baud")).toInt();
    for (const QJsonValue& value : object.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject step = value.toObject();
        job.steps.push_back({TextBytes(step.value(QStringLiteral("file")).toString()),
                             step.value(QStringLiteral("highBoot")).toBool(),
                             TextBytes(step.value(QStringLiteral("text")).toString())});
    }
    if (object.contains(QStringLiteral("log")))
        job.logFile = TextBytes(object.value(QStringLiteral("log")).toString());
    if (job.port.isEmpty() || job.baud <= 0 || job.steps.empty())
        return std::nullopt;
    return job;
}

QJsonObject ResultEvent(const PortResult& result)
{
    QJsonObject event{
        {QLatin1String(Event::Key), QLatin1String(Event::Result)},
        {QStringLiteral("port"), result.port},
        {QStringLiteral("device"), result.device},
        {QStringLiteral("status"), result.status},
        {QStringLiteral("result"), QString::fromStdString(ResultName(result.status))},
        {QStringLiteral("kind"), result.kind},
        {QStringLiteral("code"), result.code},
        {QStringLiteral("message"), result.message},
        {QStringLiteral("elapsedMs"), result.elapsedMs},
        {QStringLiteral("bytesSent"), result.bytesSent},
        {QStringLiteral("dataSum"), result.dataSum},
        {QStringLiteral("phases"), result.phases},
        {QStringLiteral("uploads"), result.uploads},
    };
    if (result.baud)
        event.insert(QStringLiteral("baud"), *result.baud);
    if (!result.logProblem.isEmpty())
        event.insert(QStringLiteral("logError"), result.logProblem);
    if (result.signal)
        event.insert(QStringLiteral("signal"), *result.signal);
    return event;
}

QByteArray EventLine(const QJsonObject& event)
{
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> ParseEventLine(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject() || !document.object().contains(QLatin1String(Event::Key)))
        return std::nullopt;
    return document.object();
}

} // namespace vandrel::uploader
