#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStringList>
#include <QTest>
#include <QTimer>

namespace vandrel::test {

// Right-clicks `edit` (a text box, or another view that scrolls) and chooses the entry `text` of
// the context menu that opens, as the user would; returns the captions that menu offered (none if
// no menu opened).
inline QStringList ChooseFromContextMenu(QAbstractScrollArea* edit, const QString& text)
{
    QStringList offered;
    // The menu runs an event loop of its own: the choice is made from inside it. The picker
    // ends with this function, so a menu that never opened leaves nothing queued behind.
    QObject picker;
    QTimer::singleShot(0, &picker, [&offered, &text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        QAction* entry = nullptr;
        for (QAction* action : menu->actions()) {
            offered << action->text();
            if (action->text() == text)
                entry = action;
        }
        if (entry == nullptr) {
            menu->close();
            return;
        }
        menu->setActiveAction(entry);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint at = edit->viewport()->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, edit->viewport()->mapToGlobal(at));
    QApplication::sendEvent(edit->viewport(), &click);
    return offered;
}

} // namespace vandrel::test
