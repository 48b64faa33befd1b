#pragma once

#include <QPushButton>
#include <functional>

namespace vandrel {

// A button whose action alternates, such as Connect and Disconnect: one control whose caption
// and click handler are replaced together at run time. A click, the user's or one performed
// from code with click(), runs the handler current at that moment; an error it raises goes to
// the default error report.
class SwitchableButton : public QPushButton
{
    Q_OBJECT

public:
    SwitchableButton(const QString& caption, QWidget* parent);

    void Switch(const QString& caption, std::function<void()> handler);

private:
    std::function<void()> handler_;
};

} // namespace vandrel
