/*
 * Fixes the row height of a combo box's list through an item delegate that overrides only the size
 * hint.
 */
#include "widgets/ItemHeight.h"

#include <QComboBox>
#include <QStyledItemDelegate>

namespace vandrel {

namespace {

class FixedHeightDelegate : public QStyledItemDelegate
{
public:
    FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height)
    {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The width still follows the item's content; only the height is replaced.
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

} // namespace vandrel
