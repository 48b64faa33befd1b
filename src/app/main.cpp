#include "app/Application.h"
#include "app/MainUnit.h"
#include "platform/PlatformServices.h"
#include "platform/SignalWatcher.h"
#include "terminal/HexUnit.h"
#include "widgets/WidgetServices.h"

#include <QScreen>
#include <csignal>

int main(int argc, char** argv)
{
    vandrel::VandrelApplication app(argc, argv);
    vandrel::SetUpApplication();
    // Watched from the start: a request to end that comes while the windows are still being
    // made waits for the event loop instead of killing the program half-way.
    vandrel::SignalWatcher endRequests({SIGINT, SIGTERM, SIGHUP});

    vandrel::WidgetServices services;
    vandrel::InstallPlatform(&services);

    vandrel::TMainForm MainForm;
    vandrel::THexForm HexForm;
    MainForm.SetTerminalWindow(&HexForm, &HexForm);
    HexForm.SetPeer(&MainForm);

    MainForm.move(MainForm.screen()->availableGeometry().center() - MainForm.rect().center());
    // Ended from outside (Ctrl+C where it was started, a hang-up, kill): close as if the user
    // closed the window, so that an upload under way ends as it would then, and the program's
    // scratch folder is removed on the way out.
    QObject::connect(&endRequests, &vandrel::SignalWatcher::caught, &MainForm, &QWidget::close);

    MainForm.show();
    return QApplication::exec();
}
