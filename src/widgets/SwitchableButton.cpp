#include "widgets/SwitchableButton.h"

#include "platform/PlatformServices.h"

namespace vandrel {

SwitchableButton::SwitchableButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        // A copy runs: the handler replaces itself while it runs.
        const std::function<void()> handler = handler_;
        if (handler)
            RunGuarded(handler);
    });
}

void SwitchableButton::Switch(const QString& caption, std::function<void()> handler)
{
    setText(caption);
    handler_ = std::move(handler);
}

} // namespace vandrel
