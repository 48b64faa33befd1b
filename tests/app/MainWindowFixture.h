#pragma once

#include "FakePlatform.h"
#include "Pty.h"
#include "TestConfig.h"
#include "app/LinePane.h"
#include "app/MainWindow.h"
#include "app/StatusBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <memory>

namespace vandrel::test {

// A main window on the test's own configuration, with COM5 leading to a pseudo-terminal whose
// master side the test holds, and the platform fake for boxes, dialogs and the beep.
struct MainWindowFixture
{
    static constexpr unsigned kPort = 5;

    FakePlatform platform;
    TestConfig config;
    podsim::Pty pty;
    std::unique_ptr<MainWindow> form;

    MainWindowFixture() { config.MapPort(kPort, pty.SlavePath()); }

    // Creates the window, shows it and waits for its first activation.
    bool Open()
    {
        form = std::make_unique<MainWindow>();
        form->show();
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }

    PodSession& Session() const { return form->Session(); }
    // A port over the network connects while the window goes on: true once the connect has
    // ended, whichever way.
    bool ConnectEnded(int timeoutMs = 7000) const
    {
        return QTest::qWaitFor([this] { return !Session().Connecting(); }, timeoutMs);
    }

    // A control of the window by its name; the test fails when there is none of that kind.
    template <typename Widget = QWidget> Widget* Find(const char* name) const
    {
        auto* widget = form->findChild<Widget*>(QString::fromLatin1(name));
        if (widget == nullptr)
            qFatal("The main window has no %s named %s", Widget::staticMetaObject.className(),
                   name);
        return widget;
    }
    QPushButton* Button(const char* name) const { return Find<QPushButton>(name); }
    QCheckBox* Check(const char* name) const { return Find<QCheckBox>(name); }
    QLabel* Label(const char* name) const { return Find<QLabel>(name); }
    QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
    LinePane* Pane(const char* name) const { return Find<LinePane>(name); }
    TStatusBar* StatusBar() const { return Find<TStatusBar>("StatusBar"); }

    QString Status(int panel) const { return StatusBar()->Panel(panel)->text(); }

    // The rows of a pane as text.
    static QStringList Rows(const LinePane* pane)
    {
        QStringList rows;
        for (int i = 0; i < pane->LineCount(); ++i)
            rows << QString::fromLatin1(pane->Line(i).c_str());
        return rows;
    }

    // Everything the program has written to the port, once `count` bytes have arrived.
    std::string ReadFromPort(std::size_t count, int timeoutMs = 2000)
    {
        std::string seen;
        (void)QTest::qWaitFor(
            [&] {
                seen += pty.ReadAvailable();
                return seen.size() >= count;
            },
            timeoutMs);
        return seen;
    }
};

inline bool IsBold(const QWidget* widget)
{
    return widget->font().bold();
}

} // namespace vandrel::test
