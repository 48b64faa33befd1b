#pragma once

#include <QAbstractScrollArea>
#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <optional>

namespace vandrel {

// A scroll bar that repaints only when what it draws changes. A pane that grows by a few lines
// several times a second changes its scroll bar's range each time, and a plain QScrollBar
// repaints for every such change; but once the slider has shrunk to its shortest and sits at
// the end, each repaint draws the very same pixels, and with the Fusion style's gradients it is
// the costliest thing the window draws during an upload. Everything else that repaints a
// scroll bar (hover, a press, a resize, a change of style or palette) still does.
//
// A pane that takes new lines changes the range first and then moves to the new end: between
// the two the slider stands somewhere it is never drawn. Hold() and Release() around such an
// edit judge its changes together, once the scroll bar has its final place.
class SteadyScrollBar : public QScrollBar
{
public:
    explicit SteadyScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Holds may nest; the last Release repaints if what the bar shows has changed.
    void Hold();
    void Release();

    // Holds both scroll bars of `area` (those that are SteadyScrollBars) while it lives.
    class Holder
    {
    public:
        explicit Holder(QAbstractScrollArea* area);
        ~Holder();
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;

    private:
        SteadyScrollBar* bars_[2];
    };

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the style draws from: the parts' places and the states, not the numbers behind them.
    struct Look
    {
        QRect rect;
        QRect slider;
        QRect addPage;
        QRect subPage;
        QStyle::State state;
        QStyle::SubControls active;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 palette = 0;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        bool upsideDown = false;

        friend bool operator==(const Look&, const Look&) = default;
    };
    Look look() const;

    bool changedLook() const { return !drawn_ || look() != *drawn_; }

    // What the last paint drew.
    std::optional<Look> drawn_;
    int holds_ = 0;
    // A change came while held.
    bool heldChange_ = false;
};

} // namespace vandrel
