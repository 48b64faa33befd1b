#pragma once

#include <QApplication>

namespace vandrel {

// The program's application object: errors that slip past a handler's own guard still reach
// the default error report rather than ending the program.
class VandrelApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override;
};

// Name, style and icon of the running application. No display name is set: the window system
// would append it to every title, and each window's title is exactly its own caption.
void SetUpApplication();

} // namespace vandrel
