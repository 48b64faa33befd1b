#include "session/Form.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vandrel {

const FormControl* Form::Find(std::string_view name) const
{
    for (const FormControl& control : controls) {
        if (control.name == name)
            return &control;
    }
    return nullptr;
}

const FormControl& Form::At(std::string_view name) const
{
    if (const FormControl* control = Find(name))
        return *control;
    throw std::out_of_range("The form has no control " + std::string(name));
}

FormRect FormWindowRect(const Form& form, const FormControl& control)
{
    FormRect rect = control.rect;
    for (std::string_view parent = control.parent; !parent.empty();) {
        const FormControl& holder = form.At(parent);
        rect.x += holder.rect.x;
        rect.y += holder.rect.y;
        parent = holder.parent;
    }
    return rect;
}

namespace {

// How one edge moves when the window grows by d along an axis: 0 (stays) or 1 (moves by d).
struct EdgeMoves
{
    int low = 0;
    int high = 0;
};

EdgeMoves inParent(EdgeMoves parent, bool low, bool high)
{
    // A control held at neither side keeps its place, as one held at the low side.
    const int stretch = parent.high - parent.low;
    return {parent.low + (high && !low ? stretch : 0), parent.low + (high ? stretch : 0)};
}

FormAnchors anchorsOf(EdgeMoves moves, FormAnchors low, FormAnchors high)
{
    if (moves.low == 0 && moves.high == 0)
        return low;
    if (moves.low == 1 && moves.high == 1)
        return high;
    return low | high;
}

} // namespace

FormAnchors FormWindowAnchors(const Form& form, const FormControl& control)
{
    // The chain from the window down to the control.
    std::vector<const FormControl*> chain{&control};
    for (std::string_view parent = control.parent; !parent.empty();) {
        chain.push_back(&form.At(parent));
        parent = chain.back()->parent;
    }
    // The client area itself: its left and top edges stay, its right and bottom ones move.
    EdgeMoves horizontal{0, 1};
    EdgeMoves vertical{0, 1};
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const FormAnchors a = (*it)->anchors;
        horizontal = inParent(horizontal, (a & kAnchorLeft) != 0, (a & kAnchorRight) != 0);
        vertical = inParent(vertical, (a & kAnchorTop) != 0, (a & kAnchorBottom) != 0);
    }
    return anchorsOf(horizontal, kAnchorLeft, kAnchorRight) |
           anchorsOf(vertical, kAnchorTop, kAnchorBottom);
}

} // namespace vandrel
