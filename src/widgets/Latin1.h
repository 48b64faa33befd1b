#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vandrel {

// Protocol text meets a widget here: one byte is one character, both ways, so every byte value
// survives the trip through an edit box or a pane. A character beyond Latin-1 typed by the user
// cannot go on the line and becomes "?".
inline QString BytesToQString(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline std::string QStringToBytes(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace vandrel
