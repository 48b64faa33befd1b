// The least a Qt 6 Widgets program does to put a window on the screen: the application object,
// one empty widget of the given client size, its event loop. bench_startup sets the program's
// start-up against this one, built with the same Qt and run on the same platform.
//
//   minimal_qt_window WIDTH HEIGHT
//   minimal_qt_window --form
//
// With --form it shows the main window's form (its widgets, fonts and places, made by the
// program's own FormWidgets) and nothing behind it: no session, no services, no icon. That is
// the floor of a window with those widgets, the least any program showing them pays.

#include "session/MainForm.h"
#include "widgets/FormWidgets.h"

#include <QApplication>
#include <QStatusBar>
#include <QWidget>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    std::unique_ptr<vandrel::FormWidgets> form;
    if (argc == 2 && std::strcmp(argv[1], "--form") == 0) {
        // The status bar is the program's own widget; Qt's stands in for it.
        const auto statusBar = [](const vandrel::FormControl& control,
                                  QWidget* parent) -> QWidget* {
            return control.kind == vandrel::FormKind::StatusBar ? new QStatusBar(parent) : nullptr;
        };
        form = std::make_unique<vandrel::FormWidgets>(&window, vandrel::MainForm(), statusBar);
        window.resize(vandrel::MainForm().width, vandrel::MainForm().height);
    } else if (argc == 3)
        window.resize(QString::fromLocal8Bit(argv[1]).toInt(),
                      QString::fromLocal8Bit(argv[2]).toInt());
    window.show();
    return QApplication::exec();
}
