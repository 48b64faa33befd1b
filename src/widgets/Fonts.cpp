#include "widgets/Fonts.h"

#include <QComboBox>
#include <QStringList>
#include <QStyledItemDelegate>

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

class FixedHeightDelegate : public QStyledItemDelegate
{
public:
    FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height)
    {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

} // namespace

void SetItemHeight(QComboBox* combo, int pixelHeight)
{
    combo->setItemDelegate(new FixedHeightDelegate(pixelHeight, combo));
}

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
