#include "app/Application.h"

#include "platform/PlatformServices.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>

namespace vandrel {

namespace {

// A chip with a downward arrow: firmware going into the Pod.
QIcon programIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 2));
    for (int pin = 0; pin < 4; ++pin) {
        painter.drawLine(5, 9 + pin * 5, 9, 9 + pin * 5);
        painter.drawLine(23, 9 + pin * 5, 27, 9 + pin * 5);
    }
    painter.setBrush(QColor(30, 30, 30));
    painter.drawRoundedRect(9, 5, 14, 24, 2, 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 200, 0));
    painter.drawPolygon(QPolygon({QPoint(12, 12), QPoint(20, 12), QPoint(16, 20)}));
    painter.drawRect(14, 7, 4, 6);
    return QIcon(pixmap);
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
