/*
 * Extends the edit's standard context menu, which is built anew for each request, with one further
 * entry that runs a callback.
 */
#include "widgets/ContextMenu.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <memory>

namespace vandrel {

void AddContextEntry(QPlainTextEdit* edit, const QString& text, std::function<void()> onTriggered)
{
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit,
                     [edit, text, onTriggered = std::move(onTriggered)](const QPoint& pos) {
                         // The caller owns the menu that Qt creates here. It can be freed at the
                         // end of this handler because exec returns only once the menu has closed.
                         const std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
                         menu->addSeparator();
                         QObject::connect(menu->addAction(text), &QAction::triggered, edit,
                                          onTriggered);
                         // A scroll area reports the position in its viewport's coordinates.
                         menu->exec(edit->viewport()->mapToGlobal(pos));
                     });
}

} // namespace vandrel
