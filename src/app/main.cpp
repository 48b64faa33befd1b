#include "app/Application.h"
#include "app/MainUnit.h"
#include "platform/PlatformServices.h"
#include "terminal/HexUnit.h"
#include "widgets/WidgetServices.h"

#include <QScreen>

int main(int argc, char** argv)
{
    vandrel::VandrelApplication app(argc, argv);
    vandrel::SetUpApplication();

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
