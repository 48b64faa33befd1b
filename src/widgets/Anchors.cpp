/*
 * Works out each child's geometry afresh from its stored design rectangle and the parent's present
 * size, so repeated resizes cannot add up errors. Placing or resizing a child changes the stored
 * entries and runs the same pass that an event filter triggers when the parent is resized.
 */
#include "widgets/Anchors.h"

#include <QEvent>
#include <QWidget>

namespace vandrel {

namespace {

// One axis: where a child starts and how long it is for a parent of `parentLength`.
std::pair<int, int> place(int start, int length, int designParent, int parentLength, bool nearEdge,
                          bool farEdge)
{
    // This gap is what a far anchor keeps. Start 10 and length 80 in a design of 100 leave 10: a
    // parent of 150 gives length 130 with both edges anchored, or start 60 with the far edge
    // alone.
    const int farGap = designParent - (start + length);
    if (nearEdge && farEdge)
        return {start, std::max(0, parentLength - farGap - start)};
    if (farEdge)
        return {parentLength - farGap - length, length};
    return {start, length};
}

} // namespace

AnchorLayout::AnchorLayout(QWidget* parent, QSize designSize)
    : QObject(parent), parent_(parent), design_(designSize)
{
    parent_->installEventFilter(this);
}

void AnchorLayout::Place(QWidget* child, QRect designRect, Anchors anchors)
{
    // Entries are never removed, so the child must outlive later updates.
    entries_.push_back({child, designRect, anchors});
    child->setGeometry(designRect);
    Update();
}

void AnchorLayout::Resize(QWidget* child, QSize size)
{
    for (Entry& e : entries_) {
        if (e.child == child)
            e.design.setSize(size);
    }
    Update();
}

void AnchorLayout::Update()
{
    const QSize size = parent_->size();
    for (const Entry& e : entries_) {
        const auto [x, width] =
            place(e.design.x(), e.design.width(), design_.width(), size.width(),
                  e.anchors.testFlag(Anchor::Left), e.anchors.testFlag(Anchor::Right));
        const auto [y, height] =
            place(e.design.y(), e.design.height(), design_.height(), size.height(),
                  e.anchors.testFlag(Anchor::Top), e.anchors.testFlag(Anchor::Bottom));
        e.child->setGeometry(x, y, width, height);
    }
}

bool AnchorLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent_ && event->type() == QEvent::Resize)
        Update();
    return QObject::eventFilter(watched, event);
}

} // namespace vandrel
