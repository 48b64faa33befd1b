#pragma once

#include <QPushButton>
#include <functional>

class QLineEdit;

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

// Hands Return and Enter pressed in `edit` to `keyPress` as the character CR, the way a
// key-press handler sees a typed character. A handler that sets the character to 0 has used
// the key, and the edit does not see it. Errors go to the default error report.
void OnEnterKey(QLineEdit* edit, std::function<void(char& key)> keyPress);

} // namespace vandrel
