#pragma once

#include <QString>
#include <functional>

class QPlainTextEdit;

namespace vandrel {

// Gives `edit` a context menu of Qt's own entries followed by a separator and one entry of the
// program's, `text`, whose choice runs `onTriggered`. The menu opens where the user asked for
// it, with the mouse or the menu key.
void AddContextEntry(QPlainTextEdit* edit, const QString& text, std::function<void()> onTriggered);

} // namespace vandrel
