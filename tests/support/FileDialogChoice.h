#pragma once

#include <QFileDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QStringList>

namespace vandrel::test {

// Chooses `path` in a real (non-native) file dialog as a user would: types it into the file
// name box and presses Open. QFileDialog::selectFile will not do: it leaves the box as it is
// while the box has the keyboard focus, which it gets as soon as the window system activates
// the dialog. Whether that has happened yet is a matter of timing, and a box still holding the
// dialog's first text makes Open fail with a "File not found" box that nobody answers.
// When the dialog would not take exactly `path`, it is cancelled instead (so that the caller
// ends rather than waiting for a dialog nobody answers) and the answer is false.
inline bool ChooseInFileDialog(QFileDialog* dialog, const QString& path)
{
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name != nullptr)
        name->setText(path);
    const bool taken = name != nullptr && dialog->selectedFiles() == QStringList{path};
    // accept() is protected in QFileDialog; it is a slot all the same.
    QMetaObject::invokeMethod(dialog, taken ? "accept" : "reject");
    return taken;
}

} // namespace vandrel::test
