/*
 * Watches an edit for Return and Enter through an event filter and lets a callback decide whether
 * the edit still gets the key.
 */
#include "widgets/EnterKey.h"

#include "platform/PlatformServices.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace vandrel {

namespace {

class EnterKeyFilter : public QObject
{
public:
    EnterKeyFilter(QLineEdit* edit, std::function<void(char&)> keyPress)
        : QObject(edit), keyPress_(std::move(keyPress))
    {
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                char typed = '\r';
                RunGuarded([this, &typed] { keyPress_(typed); });
                // Only a character set to 0 swallows the key; any other value lets the original
                // event go on to the edit unchanged.
                if (typed == '\0')
                    return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(char&)> keyPress_;
};

} // namespace

void OnEnterKey(QLineEdit* edit, std::function<void(char& key)> keyPress)
{
    // The edit is the filter's parent and deletes it, so no pointer is kept.
    new EnterKeyFilter(edit, std::move(keyPress));
}

} // namespace vandrel
