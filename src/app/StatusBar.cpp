#include "app/StatusBar.h"

#include <QPalette>

namespace vandrel {

namespace {
constexpr int kPanel0Width = 120;
constexpr int kGap = 2;
} // namespace

TStatusBar::TStatusBar(QWidget* parent)
    : QWidget(parent), panel0_(new QLabel(this)), panel1_(new QLabel(this))
{
    for (QLabel* panel : {panel0_, panel1_}) {
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panel->setTextFormat(Qt::PlainText);
    }
    setAutoFillBackground(true);
    apply();
}

void TStatusBar::SetColour(Colour colour)
{
    colour_ = colour;
    apply();
}

void TStatusBar::SetSystemColour()
{
    colour_.reset();
    apply();
}

void TStatusBar::apply()
{
    if (!colour_) {
        // No colour of its own: the inherited palette's button face, which changes with the
        // colour scheme.
        setPalette(QPalette());
        setBackgroundRole(QPalette::Button);
        return;
    }
    QPalette p = palette();
    p.setColor(QPalette::Window,
               QColor(int(RedOf(*colour_)), int(GreenOf(*colour_)), int(BlueOf(*colour_))));
    setPalette(p);
    setBackgroundRole(QPalette::Window);
}

void TStatusBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The last panel reaches to the right edge.
    panel0_->setGeometry(0, kGap, kPanel0Width, height() - kGap);
    panel1_->setGeometry(kPanel0Width + kGap, kGap, std::max(0, width() - kPanel0Width - kGap),
                         height() - kGap);
}

} // namespace vandrel
