#pragma once

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace vandrel::test {

// Presses Tab into whatever has the focus, starting from `start`, until the focus is back at
// `start` (or after `limit` presses): the names of the controls visited, in order, `start`
// first. The window must be active.
inline QStringList TabRound(QWidget* start, int limit = 30)
{
    start->setFocus(Qt::OtherFocusReason);
    if (!QTest::qWaitFor([start] { return QApplication::focusWidget() == start; }))
        return {};
    QStringList visited;
    for (int press = 0; press < limit; ++press) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == start)
            break;
    }
    return visited;
}

} // namespace vandrel::test
