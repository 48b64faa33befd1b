#include "uploader/PortList.h"

#include "platform/DeviceMap.h"
#include "platform/SerialPorts.h"
#include "uploader/ExitStatus.h"
#include "uploader/PortTarget.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace vandrel::uploader {

namespace {

const QString kById = QStringLiteral("/dev/serial/by-id");

struct ListedPort
{
    QString device;
    QString description;
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    QStringList byId;
    // COM numbers, with a note when the number is the default one (no entry in devices.ini).
    std::vector<std::pair<unsigned, bool>> comNumbers;
    bool present = true;
    bool fromMap = false;
    // The device with its symbolic links resolved, to match the names that lead to it.
    QString canonical;
};

// COM number to device, as devices.ini maps them. The file is read as DeviceMap reads it for a
// connect.
std::map<unsigned, QString> mappedPorts()
{
    std::map<unsigned, QString> ports;
    QSettings settings(QString::fromStdString(DeviceMap::ConfigFilePath()), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("ports"));
    for (const QString& key : settings.childKeys()) {
        bool ok = false;
        const uint number = key.toUInt(&ok);
        const QString device = settings.value(key).toString();
        // The connect looks a number up by its plain decimal form: "05" or "+5" lead nowhere.
        if (ok && number > 0 && key == QString::number(number) && !device.isEmpty())
            ports[number] = device;
    }
    return ports;
}

// The COM number a device has without an entry: /dev/ttyS(n-1) is COMn.
std::optional<unsigned> defaultComNumber(const QString& device)
{
    static const QString prefix = QStringLiteral("/dev/ttyS");
    if (!device.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const uint index = device.mid(prefix.size()).toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return index + 1;
}

std::vector<ListedPort> collectPorts()
{
    std::vector<ListedPort> ports;
    for (const SerialPortInfo& info : ListSerialPorts()) {
        ListedPort& port = ports.emplace_back();
        port.device = QString::fromStdString(info.device);
        port.description = QString::fromStdString(info.description);
        port.manufacturer = QString::fromStdString(info.manufacturer);
        port.serialNumber = QString::fromStdString(info.serialNumber);
        port.vendorId = info.vendorId;
        port.productId = info.productId;
        port.canonical = CanonicalPath(port.device);
    }

    const std::map<unsigned, QString> mapped = mappedPorts();
    for (const auto& [number, device] : mapped) {
        const QString target = CanonicalPath(device);
        const auto listed = std::find_if(
            ports.begin(), ports.end(), [&](const ListedPort& p) { return p.canonical == target; });
        ListedPort* port = listed != ports.end() ? &*listed : nullptr;
        if (port == nullptr) {
            port = &ports.emplace_back();
            port->device = device;
            port->fromMap = true;
            port->present = QFileInfo::exists(device);
            port->canonical = target;
        }
        port->comNumbers.emplace_back(number, false);
    }

    const QDir byId(kById);
    std::vector<std::pair<QString, QString>> links; // link, the device it leads to
    for (const QString& link : byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString path = byId.filePath(link);
        links.emplace_back(path, CanonicalPath(path));
    }
    for (ListedPort& port : ports) {
        for (const auto& [link, target] : links) {
            if (target == port.canonical)
                port.byId << link;
        }
        if (const std::optional<unsigned> number = defaultComNumber(port.device);
            number && mapped.count(*number) == 0) {
            port.comNumbers.emplace_back(*number, true);
        }
        std::sort(port.comNumbers.begin(), port.comNumbers.end());
    }
    std::sort(ports.begin(), ports.end(),
              [](const ListedPort& a, const ListedPort& b) { return a.device < b.device; });
    return ports;
}

QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

void printText(const std::vector<ListedPort>& ports)
{
    if (ports.empty())
        std::printf("No serial ports found, and devices.ini maps none.\n");
    for (const ListedPort& port : ports) {
        QStringList names;
        for (const auto& [number, byDefault] : port.comNumbers)
            names << QStringLiteral("COM%1%2").arg(number).arg(
                byDefault ? QStringLiteral(" (default)") : QString());
        std::printf("%s%s%s%s\n", qPrintable(port.device), names.isEmpty() ? "" : "  ",
                    qPrintable(names.join(QStringLiteral(", "))),
                    port.present ? "" : "  (missing)");
        const auto field = [](const char* name, const QString& value) {
            if (!value.isEmpty())
                std::printf("    %-14s %s\n", name, qPrintable(value));
        };
        field("description", port.fromMap && port.present && port.description.isEmpty()
                                 ? QStringLiteral("mapped in devices.ini")
                                 : port.description);
        field("manufacturer", port.manufacturer);
        field("serial number", port.serialNumber);
        if (port.vendorId || port.productId)
            field("USB id", QStringLiteral("%1:%2").arg(
                                port.vendorId ? hex4(*port.vendorId) : QStringLiteral("????"),
                                port.productId ? hex4(*port.productId) : QStringLiteral("????")));
        for (const QString& link : port.byId)
            field("by-id", link);
    }
}

void printJson(const std::vector<ListedPort>& ports)
{
    for (const ListedPort& port : ports) {
        QJsonArray numbers;
        for (const auto& [number, byDefault] : port.comNumbers)
            numbers.append(static_cast<int>(number));
        const auto optionalHex = [](const std::optional<quint16>& id) {
            return id ? QJsonValue(hex4(*id)) : QJsonValue();
        };
        const QJsonObject object{
            {QStringLiteral("device"), port.device},
            {QStringLiteral("present"), port.present},
            {QStringLiteral("comNumbers"), numbers},
            {QStringLiteral("description"), port.description},
            {QStringLiteral("manufacturer"), port.manufacturer},
            {QStringLiteral("serialNumber"), port.serialNumber},
            {QStringLiteral("vendorId"), optionalHex(port.vendorId)},
            {QStringLiteral("productId"), optionalHex(port.productId)},
            {QStringLiteral("byId"), QJsonArray::fromStringList(port.byId)},
            {QStringLiteral("mappedOnly"), port.fromMap},
        };
        std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    }
}

} // namespace

int RunListPorts(bool json)
{
    const std::vector<ListedPort> ports = collectPorts();
    if (json)
        printJson(ports);
    else
        printText(ports);
    return ExitStatus::Success;
}

} // namespace vandrel::uploader
