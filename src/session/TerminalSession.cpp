#include "session/TerminalSession.h"

#include "common/IntegerText.h"
#include "platform/PlatformServices.h"
#include "platform/TextFile.h"

namespace vandrel {

TerminalSession::TerminalSession()
{
    // All that arrived since the last delivery at once, CRs included: the terminal shows the
    // line as it came, not cut into lines.
    link_.lineMode = false;
    link_.onLine = [this](const std::string& text) { LineReceived(text); };
    link_.InputHeld = [this] { return Backlog() > backlogLimit_; };
}

std::size_t TerminalSession::Backlog() const
{
    return link_.UndeliveredBytes() + (view_ != nullptr ? view_->Backlog() : 0);
}

TerminalSession::~TerminalSession()
{
    link_.onLine = nullptr;
    link_.InputHeld = nullptr;
    if (arbiter_ != nullptr)
        arbiter_->Leave(*this);
}

void TerminalSession::SetPortArbiter(PortArbiter& arbiter)
{
    if (arbiter_ == &arbiter)
        return;
    if (arbiter_ != nullptr)
        arbiter_->Leave(*this);
    arbiter_ = &arbiter;
    arbiter_->Join(*this);
}

std::string_view TerminalSession::ConnectCaption() const
{
    if (Connecting())
        return kCancelCaption;
    return connected_ ? kDisconnectCaption : kConnectCaption;
}

void TerminalSession::ConnectButtonClick(std::string_view portText,
                                         std::optional<std::string_view> baudText)
{
    if (connected_ || Connecting())
        Disconnect();
    else
        Connect(portText, baudText);
}

void TerminalSession::Connect(std::string_view portText, std::optional<std::string_view> baudText)
{
    // Only Disconnect (or Cancel) is offered while connected (or connecting); a second open
    // would only fail.
    if (connected_ || Connecting())
        return;
    // The other window lets go of its port first, whatever happens below.
    if (arbiter_ != nullptr)
        arbiter_->MakeWayFor(*this);

    // Not a number: the conversion error goes to the default error report, nothing changes. The
    // rate is read before the port is opened, so that a rate that is no number (no item of the
    // list is one) cannot leave the port open behind a "Connect" caption.
    const std::int32_t port = ParseInteger(portText);
    const std::optional<std::int32_t> baud =
        baudText ? std::optional(ParseInteger(*baudText)) : std::nullopt;
    if (!baud) {
        // No rate chosen: the port stays at the link's own first frame.
        finishConnect(link_.Connect(static_cast<std::uint8_t>(port)), baud);
        return;
    }
    const std::optional<std::string> path = link_.PrepareConnect(static_cast<std::uint8_t>(port));
    if (!path) {
        finishConnect(false, baud);
        return;
    }
    const std::optional<bool> opened = connecting_.Open(*path, *baud, [this](bool connected) {
        if (!connected)
            notify(TerminalAspect::Connection); // back from Cancel to Connect
        finishConnect(connected, {});
    });
    if (opened)
        finishConnect(*opened, {});
    else
        notify(TerminalAspect::Connection);
}

void TerminalSession::finishConnect(bool opened, std::optional<std::int32_t> baud)
{
    if (!opened) {
        Platform().ShowMessage({"Could not connect. Please check your Com port settings.",
                                "Com Error", MessageIcon::None, BoxOwner::Application, false});
        return;
    }
    if (baud)
        link_.SetBaud(*baud);
    setConnected(true);
}

void TerminalSession::Disconnect()
{
    if (Connecting()) {
        connecting_.Cancel();
        notify(TerminalAspect::Connection);
        return;
    }
    link_.Disconnect();
    setConnected(false);
}

void TerminalSession::setConnected(bool connected)
{
    connected_ = connected;
    notify(TerminalAspect::Connection);
}

void TerminalSession::notify(TerminalAspect aspect)
{
    if (view_ != nullptr)
        view_->Changed(aspect);
}

void TerminalSession::SendLine(std::string_view text)
{
    const std::string line(text);
    append(HistoryEntry::Direction::Sent, line);
    // Nothing is written while disconnected; the line shows all the same.
    link_.SendLine(line);
    if (view_ != nullptr)
        view_->SelectLineBoxText();
}

void TerminalSession::LineEditKeyPress(char& key, std::string_view text)
{
    if (key != '\r')
        return;
    key = '\0';
    SendLine(text);
}

void TerminalSession::LineReceived(const std::string& text)
{
    received_ += text;
    if (received_.size() > receivedLimit_)
        received_.erase(0, received_.size() - KeptAfterDrop(receivedLimit_));
    append(HistoryEntry::Direction::Received, text);
}

void TerminalSession::append(HistoryEntry::Direction direction, std::string_view bytes)
{
    HistoryEntry entry;
    entry.direction = direction;
    entry.bytes.assign(bytes);
    entry.format = format_;
    entry.colour = direction == HistoryEntry::Direction::Sent ? kBlue : kBlack;
    entry.shown = FormatForHistory(bytes, format_);
    history_.Append(std::move(entry));
    if (view_ == nullptr)
        return;
    view_->Changed(TerminalAspect::History);
    if (shown_)
        view_->FocusLineBox();
}

void TerminalSession::SetFormat(DisplayFormat format)
{
    if (format == format_ || format < kAscii8 || format > kHex7)
        return;
    format_ = format;
    notify(TerminalAspect::Format);
}

void TerminalSession::ClearHistory()
{
    received_.clear();
    history_.Clear();
    notify(TerminalAspect::History);
}

void TerminalSession::SaveHistory()
{
    const std::optional<std::string> path =
        Platform().SaveFile({"Save the received bytes",
                             "Binary Files (*.BIN)|*.bin|All Files (*.*)|*.*", "received.bin"});
    if (path)
        SaveFileBytes(*path, received_);
}

} // namespace vandrel
