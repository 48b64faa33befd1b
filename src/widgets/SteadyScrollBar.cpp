#include "widgets/SteadyScrollBar.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>

namespace vandrel {

namespace {
// The raster engine keeps a fill of fewer rows than this on the calling thread.
constexpr int kStripDeviceRows = 64;
} // namespace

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
    // The raster engine hands a fill of more than a few dozen rows to its thread pool, and the
    // style's gradients fill the whole length of a vertical scroll bar: every repaint woke
    // three threads several times over and waited for them, which cost more than the drawing.
    // Drawn in strips short enough to stay on this thread, the bar has the very same pixels.
    // While the pointer is over the bar or a button is held, the bar shows which of its parts
    // is hovered or pressed, which only QScrollBar knows: it draws itself then.
    const int stripRows =
        std::max(1, static_cast<int>(kStripDeviceRows / std::max(1.0, devicePixelRatioF())));
    if (height() <= stripRows || underMouse() || isSliderDown() ||
        QApplication::mouseButtons() != Qt::NoButton) {
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const qreal ratio = devicePixelRatioF();
    QImage strip((QSizeF(width(), stripRows) * ratio).toSize(),
                 QImage::Format_ARGB32_Premultiplied);
    strip.setDevicePixelRatio(ratio);
    QPainter painter(this);
    const QRect dirty = event->rect();
    for (int top = dirty.top(); top <= dirty.bottom(); top += stripRows) {
        strip.fill(Qt::transparent);
        {
            QPainter onStrip(&strip);
            onStrip.translate(0, -top);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &onStrip, this);
        }
        painter.drawImage(0, top, strip);
    }
}

} // namespace vandrel
