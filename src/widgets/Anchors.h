#pragma once

#include <QFlags>
#include <QObject>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace vandrel {

enum class Anchor
{
    Left = 1,
    Top = 2,
    Right = 4,
    Bottom = 8,
};
Q_DECLARE_FLAGS(Anchors, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(Anchors)

inline constexpr Anchors kLeftTop = Anchors(Anchor::Left) | Anchor::Top;
inline constexpr Anchors kAllSides = kLeftTop | Anchor::Right | Anchor::Bottom;

// Places the children of one widget at pixel positions from a design, and keeps each child's
// distance to the parent's anchored edges when the parent is resized: anchored left and right,
// a child stretches; anchored right only, it moves along; the same holds vertically.
class AnchorLayout : public QObject
{
    Q_OBJECT

public:
    // `designSize` is the parent's client size at which the positions were designed.
    AnchorLayout(QWidget* parent, QSize designSize);

    void Place(QWidget* child, QRect designRect, Anchors anchors = kLeftTop);
    // A child that sizes itself to its content: it keeps its place and its anchors, and its new
    // size counts from here on as designed.
    void Resize(QWidget* child, QSize size);
    // Applies the anchors for the parent's current size.
    void Update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry
    {
        QWidget* child;
        QRect design;
        Anchors anchors;
    };

    QWidget* parent_;
    QSize design_;
    std::vector<Entry> entries_;
};

} // namespace vandrel
