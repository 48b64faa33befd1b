/*
 * Builds the widgets of a window from a Form and finds them again by name. The constructor takes
 * the controls in their listed order: make creates each one, widgets_ records it, and its parent
 * decides whether a splitter, a vertical column or an AnchorLayout places it. Parents are looked
 * up among the widgets already made, so each must come before its children in the form. A second
 * pass sets up the splitters once their panels exist.
 */
#include "widgets/FormWidgets.h"

#include "widgets/Fonts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <stdexcept>
#include <string>

namespace vandrel {

QRect ToQRect(const FormRect& rect)
{
    return {rect.x, rect.y, rect.width, rect.height};
}

// Relies on both enums keeping equal values: 5, for instance, arrives as Left with Right, which
// makes a child stretch sideways.
Anchors ToAnchors(FormAnchors anchors)
{
    // The same bits.
    return Anchors::fromInt(anchors);
}

Qt::Alignment ToAlignment(FormAlign align)
{
    switch (align) {
    case FormAlign::Left:
        break;
    case FormAlign::Right:
        return Qt::AlignRight | Qt::AlignVCenter;
    case FormAlign::Centre:
        return Qt::AlignCenter;
    case FormAlign::BottomCentre:
        return Qt::AlignHCenter | Qt::AlignBottom;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

QFont ToFont(const FormFont& font)
{
    switch (font.face) {
    case FormFace::Sans:
        break;
    case FormFace::Mono:
        return MonoFont(font.pixelHeight);
    case FormFace::Terminal:
        return TerminalFont(font.pixelHeight);
    }
    return SansFont(font.pixelHeight);
}

// Each byte becomes the character of that code. The length is passed because a string_view need
// not end in a null.
QString FormText(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The maker is asked first; a null from it, or no maker, leads to the standard widget for the
// kind. A StatusBar has none and throws unless the maker supplies it.
QWidget* FormWidgets::make(const FormControl& control, QWidget* parent, const Maker& maker) const
{
    if (maker) {
        if (QWidget* made = maker(control, parent))
            return made;
    }
    const QString caption = FormText(control.caption);
    switch (control.kind) {
    case FormKind::Panel:
        return new QWidget(parent);
    case FormKind::Splitter:
        return new QSplitter(Qt::Horizontal, parent);
    case FormKind::Group:
        return new QGroupBox(caption, parent);
    case FormKind::Label:
    case FormKind::Readout: {
        auto* label = new QLabel(caption, parent);
        label->setAlignment(ToAlignment(control.align));
        // Left to itself, QLabel would show a caption that looks like markup as rich text.
        label->setTextFormat(Qt::PlainText);
        if (control.kind == FormKind::Readout)
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return label;
    }
    case FormKind::Button:
        return new QPushButton(caption, parent);
    case FormKind::CheckBox:
        return new QCheckBox(caption, parent);
    case FormKind::RadioButton:
        return new QRadioButton(caption, parent);
    case FormKind::LineEdit:
        return new QLineEdit(caption, parent);
    case FormKind::ComboBox: {
        auto* combo = new QComboBox(parent);
        combo->setEditable((control.traits & kEditable) != 0);
        return combo;
    }
    case FormKind::Pane:
        return new QPlainTextEdit(caption, parent);
    case FormKind::ProgressBar:
        return new QProgressBar(parent);
    case FormKind::StatusBar:
        break;
    }
    throw std::logic_error("No widget for the form's " + std::string(control.name));
}

FormWidgets::FormWidgets(QWidget* window, const Form& form, const Maker& maker)
{
    window->setWindowTitle(FormText(form.title));
    window->setFont(ToFont(form.font));
    layouts_[""] = new AnchorLayout(window, QSize(form.width, form.height));
    for (const FormControl& control : form.controls) {
        QWidget* parent = control.parent.empty() ? window : Widget(control.parent);
        QWidget* widget = make(control, parent, maker);
        widget->setObjectName(FormText(control.name));
        if (control.font != form.font)
            widget->setFont(ToFont(control.font));
        widgets_[control.name] = widget;

        const FormControl* holder = control.parent.empty() ? nullptr : form.Find(control.parent);
        const FormControl* outer =
            holder == nullptr || holder->parent.empty() ? nullptr : form.Find(holder->parent);
        if (holder != nullptr && holder->kind == FormKind::Splitter) {
            // QSplitter takes its child widgets itself, in their order.
        } else if (holder != nullptr && holder->kind == FormKind::Panel && outer != nullptr &&
                   outer->kind == FormKind::Splitter) {
            auto* column = qobject_cast<QVBoxLayout*>(parent->layout());
            if (column == nullptr) {
                column = new QVBoxLayout(parent);
                column->setContentsMargins(0, 0, 0, 0);
                column->setSpacing(0);
            }
            // The last control keeps a free height and takes what is left: in a column 300 high
            // whose others take 20 and 30, it gets 250. A column's controls must stand together in
            // the form, since a next control with another parent marks the end. The test against
            // back() comes first so that nothing past the end is read.
            const bool last =
                &control == &form.controls.back() || (&control + 1)->parent != control.parent;
            if (!last)
                widget->setFixedHeight(control.rect.height);
            column->addWidget(widget, last ? 1 : 0);
        } else {
            // Made with the parent's first child. The window's layout already exists, so holder is
            // not null here.
            if (layouts_.find(control.parent) == layouts_.end())
                layouts_[control.parent] =
                    new AnchorLayout(parent, QSize(holder->rect.width, holder->rect.height));
            layouts_[control.parent]->Place(widget, ToQRect(control.rect),
                                            ToAnchors(control.anchors));
        }
        // A tip on the splitter itself would also appear over panels that have none.
        if (control.kind != FormKind::Splitter && !control.tip.empty())
            widget->setToolTip(FormText(control.tip));
    }
    // A splitter: the sizes and the bar from its panels, which grow with it as they are held.
    for (const FormControl& control : form.controls) {
        auto* splitter = qobject_cast<QSplitter*>(Widget(control.name));
        if (splitter == nullptr)
            continue;
        QList<int> sizes;
        int index = 0;
        const FormControl* previous = nullptr;
        for (const FormControl& panel : form.controls) {
            if (panel.parent != control.name)
                continue;
            sizes.append(panel.rect.width);
            splitter->setStretchFactor(index++, (panel.anchors & kAnchorRight) != 0 ? 1 : 0);
            // The bar fills the gap the design leaves between neighbouring panels; with more than
            // two panels, the last gap counts.
            if (previous != nullptr)
                splitter->setHandleWidth(panel.rect.x - previous->rect.Right());
            previous = &panel;
        }
        splitter->setSizes(sizes);
        // Handle 0 is the hidden one before the first panel, so the first bar is handle 1 and
        // needs two panels.
        if (!control.tip.empty() && splitter->count() > 1)
            splitter->handle(1)->setToolTip(FormText(control.tip));
    }
}

void FormWidgets::ApplyTabOrder(const Form& form) const
{
    // Links pair by pair: for a, b, c first a to b, then b to c. Lists of fewer than two names do
    // nothing; an unknown name throws from Widget.
    for (std::size_t i = 1; i < form.tabOrder.size(); ++i)
        QWidget::setTabOrder(Widget(form.tabOrder[i - 1]), Widget(form.tabOrder[i]));
}

QWidget* FormWidgets::Widget(std::string_view name) const
{
    const auto found = widgets_.find(name);
    if (found == widgets_.end())
        throw std::out_of_range("The form has no widget " + std::string(name));
    return found->second;
}

// Null where no AnchorLayout was made, as for a splitter or a panel whose children form a column;
// the empty name gives the window's.
AnchorLayout* FormWidgets::LayoutOf(std::string_view name) const
{
    const auto found = layouts_.find(name);
    return found == layouts_.end() ? nullptr : found->second;
}

} // namespace vandrel
