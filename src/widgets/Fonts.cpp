#include "widgets/Fonts.h"

#include <QStringList>

namespace vandrel {

namespace {

QFont font(const QStringList& families, QFont::StyleHint hint, int pixelHeight)
{
    QFont f;
    f.setFamilies(families);
    f.setStyleHint(hint);
    f.setPixelSize(pixelHeight);
    return f;
}

} // namespace

QFont SansFont(int pixelHeight)
{
    QFont f = font({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")},
                   QFont::SansSerif, pixelHeight);
    // The stand-ins run wider than "MS Sans Serif" at the same height; narrowing them a little
    // keeps captions inside the controls, whose sizes were made for that font.
    f.setStretch(92);
    return f;
}

QFont MonoFont(int pixelHeight)
{
    return font({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                 QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")},
                QFont::TypeWriter, pixelHeight);
}

QFont TerminalFont(int pixelHeight)
{
    return font({QStringLiteral("Terminal"), QStringLiteral("DejaVu Sans Mono"),
                 QStringLiteral("Liberation Mono"), QStringLiteral("Monospace")},
                QFont::TypeWriter, pixelHeight);
}

} // namespace vandrel
