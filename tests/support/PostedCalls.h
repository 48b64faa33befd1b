#pragma once

#include <QCoreApplication>
#include <QtTest>

namespace vandrel::test {

// Runs what the event loop has been given so far, the calls posted from other threads included:
// a call queued now runs after them.
inline bool FlushPostedCalls()
{
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return reached; });
}

} // namespace vandrel::test
