#pragma once

#include "platform/PlatformServices.h"

#include <QLabel>
#include <QWidget>
#include <optional>

namespace vandrel {

// The main window's status bar: two text panels on a background that is either a colour of
// its own or the system's button face as such (following the colour scheme).
class TStatusBar : public QWidget
{
    Q_OBJECT

public:
    explicit TStatusBar(QWidget* parent = nullptr);

    QLabel* Panel(int index) const { return index == 0 ? panel0_ : panel1_; }

    void SetColour(Colour colour);
    void SetSystemColour();
    // The colour shown, or nothing while it is the system's button face.
    std::optional<Colour> CurrentColour() const { return colour_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();

    QLabel* panel0_;
    QLabel* panel1_;
    std::optional<Colour> colour_;
};

} // namespace vandrel
