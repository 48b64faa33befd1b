#pragma once

#include "session/Form.h"
#include "widgets/Anchors.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <functional>
#include <map>
#include <string_view>

class QWidget;

namespace vandrel {

// The form table (session/Form.h) as Qt widgets.
QRect ToQRect(const FormRect& rect);
Anchors ToAnchors(FormAnchors anchors);
Qt::Alignment ToAlignment(FormAlign align);
QFont ToFont(const FormFont& font);
// A caption or tip of the table: one byte a character.
QString FormText(std::string_view text);

// Builds a window's controls from its form: one widget for each entry, named, captioned, with
// its tip and font, each placed in its parent at its design rectangle by an AnchorLayout (the
// design's coordinates are already the parent's own). A splitter takes its panels side by side
// (the panels held at the right grow with it, the gap between them is the bar), and a panel in
// a splitter stacks its controls in a column, the last taking the rest of the height. The
// window's title and font come from the form too, and its keyboard order once the view has
// made its controls what they are (an editable combo box makes its edit box only then).
class FormWidgets
{
public:
    // Makes the widget of an entry whose kind this toolkit knows no widget of its own for, or
    // one of the window's own class (nullptr: the usual one).
    using Maker = std::function<QWidget*(const FormControl& control, QWidget* parent)>;

    FormWidgets(QWidget* window, const Form& form, const Maker& make = {});

    QWidget* Widget(std::string_view name) const;
    template <typename W> W* Get(std::string_view name) const
    {
        return qobject_cast<W*>(Widget(name));
    }
    void ApplyTabOrder(const Form& form) const;
    // The layout that places the children of `name` (empty: the window's).
    AnchorLayout* LayoutOf(std::string_view name) const;

private:
    QWidget* make(const FormControl& control, QWidget* parent, const Maker& maker) const;

    std::map<std::string_view, QWidget*> widgets_;
    std::map<std::string_view, AnchorLayout*> layouts_;
};

} // namespace vandrel
