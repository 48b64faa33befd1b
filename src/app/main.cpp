#include "app/MainUnit.h"
#include "platform/PlatformServices.h"
#include "platform/WidgetServices.h"
#include "terminal/HexUnit.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyleFactory>

namespace {

// Errors that slip past a handler's own guard still reach the default error report rather
// than ending the program.
class VandrelApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            vandrel::ReportCurrentException();
            return false;
        }
    }
};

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

int main(int argc, char** argv)
{
    VandrelApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vandrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vandrel"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(programIcon());

    vandrel::WidgetServices services;
    vandrel::InstallPlatform(&services);

    vandrel::TMainForm MainForm;
    vandrel::THexForm HexForm;
    MainForm.SetTerminalWindow(&HexForm, &HexForm);
    HexForm.SetPeer(&MainForm);

    MainForm.move(MainForm.screen()->availableGeometry().center() - MainForm.rect().center());
    MainForm.show();
    return QApplication::exec();
}
