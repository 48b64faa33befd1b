// The least a Qt 6 Widgets program does to put a window on the screen: the application object,
// one empty widget of the given client size, its event loop. bench_startup sets the program's
// start-up against this one, built with the same Qt and run on the same platform.
//
//   minimal_qt_window WIDTH HEIGHT

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    if (argc == 3)
        window.resize(QString::fromLocal8Bit(argv[1]).toInt(),
                      QString::fromLocal8Bit(argv[2]).toInt());
    window.show();
    return QApplication::exec();
}
