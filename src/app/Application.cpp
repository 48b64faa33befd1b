#include "app/Application.h"

#include "platform/PlatformServices.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QSvgRenderer>

namespace vandrel {

namespace {

// The program's icon, drawn once as a scalable picture (the same file the desktop's icon theme
// gets) and rendered at the sizes a window system asks for.
QIcon programIcon()
{
    QSvgRenderer picture(QStringLiteral(":/vandrel/vandrel.svg"));
    QIcon icon;
    if (!picture.isValid())
        return icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        picture.render(&painter);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

bool VandrelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

void SetUpApplication()
{
    QApplication::setApplicationName(QStringLiteral("Vandrel"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(programIcon());
}

} // namespace vandrel
