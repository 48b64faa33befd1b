#pragma once

#include "common/Colour.h"
#include "link/TerminalLink.h"
#include "session/BackgroundConnect.h"
#include "session/PortArbiter.h"
#include "session/TerminalHistory.h"
#include "session/TerminalText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// What a terminal window shows, in groups that change together. After Changed(aspect) the view
// reads the session's getters named here and shows what they say.
enum class TerminalAspect : std::uint8_t
{
    History,    // History(): lines appended (or dropped by its bounds), or all of it cleared
    Connection, // IsConnected, Connecting, ConnectCaption (the Connect button's caption)
    Format,     // Format (the chosen format choice)
};

// What a terminal window shows of its session. The session calls it on the event loop's
// thread, from inside its own operations; a view only presents, and never calls back into the
// session from here.
class TerminalSessionView
{
public:
    virtual void Changed(TerminalAspect aspect) = 0;
    // After every line appended to the history of a shown window: the window becomes the active
    // one and the line box gets the keyboard (the history first, then the line box, as a user
    // tabbing there would), selecting its whole text as it comes in. A line box that has the
    // keyboard already keeps it and its caret: someone typing there would otherwise replace
    // what they typed so far with the next key.
    virtual void FocusLineBox() = 0;
    // After a line was sent: it stays in the line box with all of it selected, so that Enter
    // sends it again and typing replaces it.
    virtual void SelectLineBoxText() = 0;
    // The characters of appended lines that are still to be drawn: a view that draws a large
    // line over several passes of the event loop holds them meanwhile.
    virtual std::size_t Backlog() const { return 0; }

protected:
    ~TerminalSessionView() = default;
};

// What the terminal window does, without widgets: a plain serial terminal on a port of its own.
// The user picks a port and a baud rate and connects, types lines that are sent with a CR, and
// sees what was sent (blue) and received (black) in one history, as text or hexadecimal bytes
// with 8 or 7 bits. A window toolkit presents it through a TerminalSessionView and forwards the
// user's actions here.
//
// Only one window holds a port at a time (PortArbiter): connecting here first makes the other
// session let go of its port, whatever happens next; the other session's connect releases this
// one's the same way, as a click on Disconnect would.
//
// An error in the user's actions (a port text that is no number, a file that cannot be written)
// is thrown to the view, whose event boundary reports it, as PodSession's are.
class TerminalSession final : public PortHolder
{
public:
    // The choices a window starts with: the port text, the baud rates (the first one chosen) and
    // the display format.
    static constexpr std::string_view kInitialPortText = "5";
    static constexpr std::array<std::string_view, 9> kBaudRates = {
        "9600", "14400", "19200", "28800", "38400", "57600", "115200", "128000", "256000"};
    static constexpr DisplayFormat kInitialFormat = kHex8;

    static constexpr std::string_view kConnectCaption = "Connect";
    static constexpr std::string_view kDisconnectCaption = "Disconnect";
    // While a connect to a port over the network is under way: a click stops it.
    static constexpr std::string_view kCancelCaption = "Cancel";

    // The most the history keeps unless its view asks for less: 4 MB of text. At 115200 baud
    // that is two minutes of the line shown in hexadecimal and six in ASCII (at 9600 baud, 24
    // minutes and over an hour): more than anyone scrolls back through, while the window's
    // memory stays some tens of MB (the Qt box: about 20 MB in hexadecimal, 55 MB as ASCII lines
    // of 50 characters). Without a bound, a terminal left open overnight on a chatty line took
    // the machine's memory. And at most 100,000 lines: each costs its box's layout (over a
    // hundred bytes) however short it is, so a device that sends short lines, or CRs alone,
    // would otherwise take hundreds of MB within the characters' bound.
    static constexpr HistoryBounds kHistoryBounds{4 * 1024 * 1024, 100000};
    // The most received bytes kept for Save History: the newest 4 MB, as the history keeps the
    // newest 4 MB of text, and for the same reason. (Shown in hexadecimal, the history holds
    // only the newest third of them.)
    static constexpr std::size_t kReceivedLimit = 4 * 1024 * 1024;
    // The most that waits to be shown: the bytes the link has read and not delivered, and the
    // characters the view has not drawn yet. Past it the link reads no further until the view
    // has caught up, so a line faster than the window draws is paced by the window (the sender
    // waits) and the memory stays flat. A tenth of a second of a 115200 baud line is a few
    // hundred bytes; 2 MB keep the window drawing at its fastest all the same.
    static constexpr std::size_t kBacklogLimit = 2 * 1024 * 1024;

    // The link is made on the platform's event loop (Platform().Loop()), which must be installed
    // by then.
    TerminalSession();
    ~TerminalSession();

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Where the session's events go; nullptr for nowhere. Not owned.
    void SetView(TerminalSessionView* view) { view_ = view; }
    // The rule between this session and the other window's. Not owned; it must outlive the
    // session, which leaves it when it goes.
    void SetPortArbiter(PortArbiter& arbiter);

    // The Connect button's click, with the port text and the chosen baud rate (nothing when none
    // is chosen) as the window has them: Connect while disconnected, Disconnect while connected,
    // and while connecting the connect is stopped.
    void ConnectButtonClick(std::string_view portText, std::optional<std::string_view> baudText);
    // The other window lets go of its port first; then both texts are read as integers; the port
    // (its low 8 bits) is opened and the rate applied. A port that cannot be opened is told in a
    // "Com Error" box; either way this session stays disconnected. A serial device opens before
    // this returns. A port over the network (tcp://, rfc2217://) may take seconds to reach: it
    // opens on a thread while the window goes on (Connecting, the button captioned Cancel), and
    // the connect ends on the loop's thread.
    void Connect(std::string_view portText, std::optional<std::string_view> baudText);
    // Stops a connect under way, or closes the port.
    void Disconnect();
    bool IsConnected() const { return connected_; }
    bool Connecting() const { return connecting_.Pending(); }
    // The Connect button's caption now.
    std::string_view ConnectCaption() const;

    // Shows the line in blue and, while connected, sends it with a CR, returning once it has been
    // written. While disconnected it is only shown.
    void SendLine(std::string_view text);
    // A key typed into the line box, whose text is `text`: Enter (CR) sends the text (SendLine)
    // and is used up (set to 0). Any other key is left to the box.
    void LineEditKeyPress(char& key, std::string_view text);
    // The link's delivery: all text that arrived since the last one, CRs included. Shown in
    // black and kept for Save History.
    void LineReceived(const std::string& text);

    DisplayFormat Format() const { return format_; }
    // Applies to the lines appended from now on.
    void SetFormat(DisplayFormat format);

    // The history's lines, within History().Bounds().
    const TerminalHistory& History() const { return history_; }
    // Other bounds, from the next line on: a view whose box is slower than the Qt one's keeps
    // less, and tests, which would otherwise have to stream megabytes.
    void SetHistoryBounds(HistoryBounds bounds) { history_.SetBounds(bounds); }

    // Empties the history and forgets the received bytes (Clear History, Esc).
    void ClearHistory();
    // Asks where to save and writes the received bytes there, as they came (Save History).
    void SaveHistory();
    // The bytes received since the history was last cleared, the newest ReceivedLimit() of them
    // at most.
    const std::string& ReceivedBytes() const { return received_; }
    std::size_t ReceivedLimit() const { return receivedLimit_; }
    // A lower limit, for tests that would otherwise have to stream megabytes.
    void SetReceivedLimit(std::size_t bytes) { receivedLimit_ = bytes; }
    // What waits to be shown now, and a lower limit for it (for tests).
    std::size_t Backlog() const;
    void SetBacklogLimit(std::size_t limit) { backlogLimit_ = limit; }

    // Whether the window is shown. A hidden window keeps getting its lines but is not asked to
    // take the focus: it must not pop up or take the keyboard from the window the user works in.
    void SetShown(bool shown) { shown_ = shown; }
    bool IsShown() const { return shown_; }

    // PortHolder: the other window's connect asks this one to let go.
    bool HoldsPort() const override { return connected_ || Connecting(); }
    void ReleasePort() override { Disconnect(); }

    TerminalLink& Link() { return link_; }
    const TerminalLink& Link() const { return link_; }

private:
    void setConnected(bool connected);
    // What a connect does once the device is open (or has failed to open).
    void finishConnect(bool opened, std::optional<std::int32_t> baud);
    void notify(TerminalAspect aspect);
    void append(HistoryEntry::Direction direction, std::string_view bytes);

    TerminalLink link_;
    BackgroundConnect connecting_{link_};
    TerminalSessionView* view_ = nullptr;
    PortArbiter* arbiter_ = nullptr;
    bool connected_ = false;
    bool shown_ = false;
    DisplayFormat format_ = kInitialFormat;
    TerminalHistory history_{kHistoryBounds};
    // Past the limit KeptAfterDrop(limit) stay, so that the bytes are moved rarely.
    std::string received_;
    std::size_t receivedLimit_ = kReceivedLimit;
    std::size_t backlogLimit_ = kBacklogLimit;
};

} // namespace vandrel
