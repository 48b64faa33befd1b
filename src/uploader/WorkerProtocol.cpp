#include "uploader/WorkerProtocol.h"

#include "uploader/ExitStatus.h"

#include <QJsonDocument>

namespace vandrel::uploader {

QString JsonText(const std::string& bytes)
{
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string TextBytes(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

QString EncodeJob(const WorkerJob& job)
{
    QJsonArray steps;
    for (const UploadStep& step : job.steps)
        steps.append(QJsonObject{{QStringLiteral("file"), JsonText(step.file)},
                                 {QStringLiteral("highBoot"), step.highBoot}});
    QJsonObject object{{QStringLiteral("port"), job.port},
                       {QStringLiteral("baud"), job.baud},
                       {QStringLiteral("steps"), steps}};
    if (job.logFile)
        object.insert(QStringLiteral("log"), JsonText(*job.logFile));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<WorkerJob> DecodeJob(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    WorkerJob job;
    job.port = object.value(QStringLiteral("port")).toString();
    job.baud = object.value(QStringLiteral("baud")).toInt();
    for (const QJsonValue& value : object.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject step = value.toObject();
        job.steps.push_back({TextBytes(step.value(QStringLiteral("file")).toString()),
                             step.value(QStringLiteral("highBoot")).toBool()});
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
