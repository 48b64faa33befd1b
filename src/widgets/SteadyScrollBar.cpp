#include "widgets/SteadyScrollBar.h"

#include <QStyleOptionSlider>

namespace vandrel {

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{}

SteadyScrollBar::Look SteadyScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QStyle* const s = style();
    const auto part = [&](QStyle::SubControl control) {
        return s->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
    };
    Look look;
    look.rect = option.rect;
    look.slider = part(QStyle::SC_ScrollBarSlider);
    look.addPage = part(QStyle::SC_ScrollBarAddPage);
    look.subPage = part(QStyle::SC_ScrollBarSubPage);
    look.state = option.state;
    look.active = option.activeSubControls;
    look.direction = option.direction;
    look.palette = option.palette.cacheKey();
    look.atMinimum = option.sliderValue == option.minimum;
    look.atMaximum = option.sliderValue == option.maximum;
    look.empty = option.minimum == option.maximum;
    look.upsideDown = option.upsideDown;
    return look;
}

void SteadyScrollBar::sliderChange(SliderChange change)
{
    // A style whose scroll bars fade in on a change wants to hear of every one, and a held
    // page press checks on every step whether the slider has reached the pointer.
    const bool transient = style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
    if (transient || repeatAction() != SliderNoAction || change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (holds_ > 0)
        heldChange_ = true;
    else if (changedLook())
        QScrollBar::sliderChange(change);
}

void SteadyScrollBar::Hold()
{
    ++holds_;
}

void SteadyScrollBar::Release()
{
    if (holds_ == 0 || --holds_ > 0 || !heldChange_)
        return;
    heldChange_ = false;
    if (changedLook())
        update();
}

SteadyScrollBar::Holder::Holder(QAbstractScrollArea* area)
    : bars_{dynamic_cast<SteadyScrollBar*>(area->horizontalScrollBar()),
            dynamic_cast<SteadyScrollBar*>(area->verticalScrollBar())}
{
    for (SteadyScrollBar* bar : bars_) {
        if (bar != nullptr)
            bar->Hold();
    }
}

SteadyScrollBar::Holder::~Holder()
{
    for (SteadyScrollBar* bar : bars_) {
        if (bar != nullptr)
            bar->Release();
    }
}

void SteadyScrollBar::paintEvent(QPaintEvent* event)
{
    drawn_ = look();
    QScrollBar::paintEvent(event);
}

} // namespace vandrel
