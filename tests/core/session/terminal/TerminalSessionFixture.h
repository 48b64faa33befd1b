#pragma once

// What the terminal session's tests share: the platform fakes, a configuration folder of the
// test's own, and a view that records what the session tells it.

#include "FakeServices.h"
#include "TempFolder.h"
#include "link/PodLink.h"
#include "session/PortArbiter.h"
#include "session/TerminalSession.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::test {

// The history and the window as a view of the session would show them: the lines, and every
// change in order ("line" for each line appended, "cleared", "connected Disconnect",
// "format 0", "focus", "select"), read from the session's getters as a window reads them.
// Message boxes go into the same log ("box Com Error"), so that their order shows.
class RecordingView : public TerminalSessionView
{
public:
    explicit RecordingView(const TerminalSession& session) : session_(session) {}

    void Changed(TerminalAspect aspect) override
    {
        switch (aspect) {
        case TerminalAspect::History:
            followed_.Follow(
                session_.History(),
                [this] {
                    entries.clear();
                    log.push_back("cleared");
                },
                [this](const HistoryEntry& entry) {
                    entries.push_back(entry);
                    log.push_back("line");
                });
            break;
        case TerminalAspect::Connection:
            log.push_back((session_.IsConnected() ? "connected " : "disconnected ") +
                          std::string(session_.ConnectCaption()));
            break;
        case TerminalAspect::Format:
            log.push_back("format " + std::to_string(session_.Format()));
            break;
        }
    }
    void FocusLineBox() override { log.push_back("focus"); }
    void SelectLineBoxText() override { log.push_back("select"); }

    std::vector<HistoryEntry> entries;
    std::vector<std::string> log;

private:
    const TerminalSession& session_;
    HistoryFollower followed_;
};

// The main window's side of the one-port rule: a window holding the main window's kind of
// link, which lets go of its port when asked, as the main window's Disconnect does.
class OtherWindow : public PortHolder
{
public:
    explicit OtherWindow(std::vector<std::string>& log) : log_(log) {}

    bool HoldsPort() const override { return link.IsConnected(); }
    void ReleasePort() override
    {
        log_.push_back("other released");
        ++releases;
        link.Disconnect();
    }

    PodLink link;
    int releases = 0;

private:
    std::vector<std::string>& log_;
};

// Sets XDG_CONFIG_HOME for as long as it lives, so that the port map is the test's own.
class ScopedConfigHome
{
public:
    explicit ScopedConfigHome(const std::string& folder);
    ~ScopedConfigHome();

    ScopedConfigHome(const ScopedConfigHome&) = delete;
    ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

private:
    std::optional<std::string> previous_;
};

// A terminal session on the fakes' event loop with a recording view, and no port map: ports
// lead to the system's own devices (on Linux /dev/ttyS(n-1)). The session throws what goes
// wrong in the user's actions, as PodSession does; a test that expects the error's box runs the
// action through RunGuarded, as the window's event boundary does.
class TerminalSessionTest : public ::testing::Test
{
protected:
    TerminalSessionTest();

    EventLoop& Loop() { return Platform().Loop(); }
    // The ports of the test's own: `port` leads to `device`.
    void MapPort(unsigned port, const std::string& device);
    // Answers the next save dialog with a file of the test's folder, and returns its path.
    std::string AnswerSaveWithFile(const std::string& name);

    // First, so that the session's link is made on the fakes' loop.
    FakeServices services_;
    TempFolder folder_;
    ScopedConfigHome configHome_{folder_.Folder("config")};
    // Before the session, which leaves it when it goes.
    PortArbiter arbiter_;
    TerminalSession session_;
    RecordingView view_{session_};

private:
    std::map<unsigned, std::string> ports_;
};

// One failed connect: what the port text was, and the box that tells it.
struct ConnectFailureRow
{
    const char* name;
    std::string portText;
    std::string text;
    std::string caption;
    MessageIcon icon;
};

inline void PrintTo(const ConnectFailureRow& row, std::ostream* out)
{
    *out << row.name;
}

// Port texts that are no integer, a port that names no device, one without a device.
std::vector<ConnectFailureRow> ConnectFailureRows();

std::string ReadFileBytes(const std::string& path);

} // namespace vandrel::test
