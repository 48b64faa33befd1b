#include "app/Program.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "platform/PlatformServices.h"
#include "platform/Signals.h"
#include "session/PortArbiter.h"
#include "terminal/TerminalWindow.h"
#include "widgets/WidgetServices.h"

#include <QScreen>
#include <cstdlib>
#include <memory>

namespace vandrel {

int RunProgram(int argc, char** argv, const std::function<void(MainWindow&)>& started)
{
    // Before anything else: a request to end that comes while the program is still starting
    // waits for the event loop instead of killing the program half-way.
    InstallEndRequestCapture({EndSignal::Interrupt, EndSignal::Terminate, EndSignal::Hangup});

    VandrelApplication app(argc, argv);
    SetUpApplication();

    WidgetServices services;
    InstallPlatform(&services);

    // One port at a time between the two windows; it outlives both.
    PortArbiter ports;
    MainWindow mainWindow;
    mainWindow.SetPortArbiter(ports);
    // Made when F6 first asks for it, not before the main window shows: most runs never open
    // it.
    std::unique_ptr<TerminalWindow> terminalWindow;
    mainWindow.SetTerminalWindow([&terminalWindow, &ports]() -> QWidget* {
        if (!terminalWindow) {
            terminalWindow = std::make_unique<TerminalWindow>();
            terminalWindow->SetPortArbiter(ports);
        }
        return terminalWindow.get();
    });

    mainWindow.move(mainWindow.screen()->availableGeometry().center() - mainWindow.rect().center());
    // Ended from outside (Ctrl+C where it was started, a hang-up, kill): the first request
    // closes as if the user closed the window, so that an upload under way ends as it would
    // then. But nobody may be there to answer a box, and a service manager expects the program
    // to go: a second request, or one that comes while a box or dialog waits, ends the program
    // at once, after ESC to a Pod that is being programmed. The scratch folder goes with it;
    // the ports' locks go with the process. The status is 128 + the signal's number, as a shell
    // reports a program that a signal ended.
    int requests = 0;
    const std::unique_ptr<EventWatch> endRequests =
        WatchEndRequests(services.Loop(), [&](int signalNumber) {
            if (++requests == 1 && !WidgetServices::ModalOpen()) {
                mainWindow.close();
                return;
            }
            mainWindow.Session().StopForExit();
            services.RemoveScratchFolder();
            std::_Exit(128 + signalNumber);
        });

    mainWindow.show();
    if (started)
        started(mainWindow);
    return QApplication::exec();
}

} // namespace vandrel
