/*
 * Implements the desktop services with Qt widgets: message boxes, open and save dialogs, the beep,
 * the button-face colour, and the conversions between byte strings and displayed text.
 * Constructing the service object sweeps away dead runs' scratch folders, creates a new one and
 * points QSettings at it; destroying it points QSettings back at the generic configuration folder.
 * Requests arrive as bytes and pass through DisplayText on their way to the screen, while chosen
 * paths go back as encoded file names. A counter shared by the boxes and dialogs answers
 * ModalOpen.
 */
#include "widgets/WidgetServices.h"

#include "platform/DeviceMap.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace vandrel {

namespace {

constexpr const char* kBytesProperty = "vandrelBytes";
// The sweep splits folder names at "-" and expects three parts, so the prefix must hold exactly
// this one hyphen.
constexpr const char* kScratchPrefix = "vandrel-";

// A count rather than a flag, because a second box can open while an ownerless one still waits in
// its nested loop.
int modalsOpen = 0;

// Counts a box or dialog as open while it lives.
class ModalScope
{
public:
    ModalScope() { ++modalsOpen; }
    ~ModalScope() { --modalsOpen; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

void removeStaleScratchFolders();

// The template of this run's scratch folder; those of dead runs are swept away first.
QString scratchTemplate()
{
    // Runs before this run's folder exists, since the result is what QTemporaryDir is constructed
    // from.
    removeStaleScratchFolders();
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(kScratchPrefix) +
           QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX");
}

// Scratch folders of this user's earlier runs whose process no longer exists: a run killed
// outright (SIGKILL, a power cut) had no chance to remove its own.
void removeStaleScratchFolders()
{
    const QDir temp(QDir::tempPath());
    const QStringList names = temp.entryList({QLatin1String(kScratchPrefix) + QLatin1Char('*')},
                                             QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        // "vandrel-1234-AbCdEf" gives "vandrel", "1234" and "AbCdEf"; a name of another shape is
        // left alone.
        const QStringList parts = name.split(QLatin1Char('-'));
        bool ok = false;
        const qint64 pid = parts.value(1).toLongLong(&ok);
        // Zero and negative ids must not reach kill(), which would read them as process groups.
        if (parts.size() != 3 || !ok || pid <= 0)
            continue;
        const QFileInfo folder(temp.filePath(name));
        // The temporary folder is shared: links and other users' folders are not ours to remove.
        if (folder.isSymLink() || folder.ownerId() != ::getuid())
            continue;
        // Signal 0 delivers nothing and merely tests for the process. Success or EPERM means that
        // it exists, even if the id has since been reused; ESRCH alone shows that the folder's
        // owner is gone.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        QDir(folder.filePath()).removeRecursively();
    }
}

void setUserSettingsFolder(const QString& folder)
{
    // Both formats are redirected, because each has a path of its own. QSettings objects that
    // already exist keep the path they were created with.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

QMessageBox::Icon toQt(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

QString DisplayText(const std::string& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() has its answer only after
    // this line.
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // One bad byte switches the whole text to Latin-1: C3 A9 FF shows as three characters, not as
    // "é" and a replacement mark.
    if (utf8.hasError())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return text;
}

QString MessageBoxText(const std::string& bytes)
{
    QString text = DisplayText(bytes);
    for (QChar& c : text) {
        // TAB (9) becomes U+2409 and the CR of a CR LF pair becomes U+240D before the break; DEL
        // (127) passes unchanged.
        if (c.unicode() < 32 && c != QLatin1Char('\n'))
            c = QChar(0x2400 + c.unicode());
    }
    return text;
}

QStringList NameFilters(const std::string& filter)
{
    const QStringList parts = DisplayText(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken in pairs of label and patterns. A label left without patterns is dropped,
    // and an empty filter gives an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString label = parts[i];
        // The label's own pattern list is cut off, as a new one is appended: "Hex
        // (*.HEX)|*.hex;*.h86" becomes "Hex (*.hex *.HEX *.h86 *.H86)".
        const qsizetype paren = label.lastIndexOf(QLatin1Char('('));
        if (paren > 0)
            label = label.left(paren).trimmed();
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            patterns << pattern.toLower();
            if (pattern.toUpper() != pattern.toLower())
                patterns << pattern.toUpper();
        }
        // A filter that already lists both cases, "*.hex;*.HEX", would otherwise offer each
        // pattern twice.
        patterns.removeDuplicates();
        filters << label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

void SetByteCaption(QLabel* label, const std::string& bytes)
{
    label->setProperty(kBytesProperty,
                       QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    label->setText(DisplayText(bytes));
}

std::string ByteCaption(const QLabel* label)
{
    const QVariant stored = label->property(kBytesProperty);
    if (stored.isValid()) {
        const QByteArray bytes = stored.toByteArray();
        std::string caption(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // The stored bytes count only while they still read as the text shown; after a plain
        // setText() they are stale and the text itself is returned.
        if (DisplayText(caption) == label->text())
            return caption;
    }
    const QByteArray utf8 = label->text().toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

WidgetServices::WidgetServices() : qtSettings_(scratchTemplate())
{
    // Should no scratch folder be had, point Qt at a place where nothing can be written (no
    // folder can exist below /dev/null) rather than at the user's own settings.
    setUserSettingsFolder(qtSettings_.isValid() ? qtSettings_.path() : QStringLiteral("/dev/null"));
}

WidgetServices::~WidgetServices()
{
    // The body runs before qtSettings_ is destroyed, so Qt is pointed elsewhere before the folder
    // is deleted.
    setUserSettingsFolder(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

bool WidgetServices::ModalOpen()
{
    return modalsOpen > 0;
}

void WidgetServices::RemoveScratchFolder()
{
    qtSettings_.remove();
}

void WidgetServices::ShowMessage(const MessageBoxRequest& request)
{
    // Declared before the box, so the count falls only after the box is destroyed.
    const ModalScope open;
    const bool owned = request.owner == BoxOwner::Application;
    QMessageBox box(toQt(request.icon), MessageBoxText(request.caption),
                    MessageBoxText(request.text), QMessageBox::Ok,
                    owned ? QApplication::activeWindow() : nullptr);
    // The text is the message itself: a quoted "<b>" is not markup.
    box.setTextFormat(Qt::PlainText);
    // Set before the box is shown, because changing a window flag hides a visible widget.
    if (request.topmost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (owned) {
        box.exec();
        return;
    }
    // A box without an owner leaves the windows working: wait for it in a nested loop of our
    // own instead of a modal one.
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    // finished comes however the box is closed, by OK, Esc or its frame, so the loop below ends in
    // each case.
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    box.raise();
    box.activateWindow();
    loop.exec();
}

std::optional<std::string> WidgetServices::OpenFile(const OpenFileRequest& request)
{
    const ModalScope open;
    QFileDialog dialog(QApplication::activeWindow(), DisplayText(request.title));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters(NameFilters(request.filter));
    if (!request.initialFolder.empty()) {
        // A folder that cannot be translated is skipped, and the dialog opens in its default
        // folder.
        if (auto folder = DeviceMap::TranslatePath(request.initialFolder))
            dialog.setDirectory(DisplayText(*folder));
    }
    // Just the length of the folder part is used: a part of 8 bytes leaves the name from byte 8
    // on.
    const std::string name =
        request.fileName.substr(DeviceMap::FolderPart(request.fileName).size());
    dialog.selectFile(DisplayText(name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QByteArray chosen = QFile::encodeName(dialog.selectedFiles().constFirst());
    return std::string(chosen.constData(), static_cast<std::size_t>(chosen.size()));
}

std::optional<std::string> WidgetServices::SaveFile(const SaveFileRequest& request)
{
    const ModalScope open;
    QFileDialog dialog(QApplication::activeWindow(), DisplayText(request.title));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters(NameFilters(request.filter));
    // Qt's dialog itself asks before an existing file is accepted, as DontConfirmOverwrite is not
    // set.
    dialog.selectFile(DisplayText(request.fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QByteArray chosen = QFile::encodeName(dialog.selectedFiles().constFirst());
    return std::string(chosen.constData(), static_cast<std::size_t>(chosen.size()));
}

void WidgetServices::Beep()
{
    QApplication::beep();
}

Colour WidgetServices::ButtonFaceColour()
{
    const QColor face = QApplication::palette().color(QPalette::Button);
    return Rgb(static_cast<unsigned>(face.red()), static_cast<unsigned>(face.green()),
               static_cast<unsigned>(face.blue()));
}

} // namespace vandrel
