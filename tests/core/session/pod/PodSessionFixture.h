#pragma once

// The main window's session without a window: a view that records what it is told, the core
// tests' platform fakes (boxes, dialogs, beep, the button face), and, for programming, a
// scripted line and clock in place of the port.

#include "FakeServices.h"
#include "ScopedVariable.h"
#include "TempFolder.h"
#include "UploadFakes.h"
#include "session/PodSession.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::test {

// Records what the session tells its view, and keeps the panes' rows as the window would.
class RecordingView : public PodSessionView
{
public:
    void Changed(PodAspect aspect) override
    {
        changes.push_back(aspect);
        if (onChanged)
            onChanged(aspect);
    }
    void FocusTo(PodControl control) override { focus.push_back(control); }
    void CloseWindow() override
    {
        ++closes;
        if (onClose)
            onClose();
    }
    void RowAppended(const TranscriptRow& row) override { column(row.side).push_back(row.text); }
    void LastRowReplaced(const TranscriptRow& row) override { column(row.side).back() = row.text; }
    void LastRowExtended(const TranscriptRow& row, const std::string&) override
    {
        column(row.side).back() = row.text;
    }

    int Count(PodAspect aspect) const
    {
        return static_cast<int>(std::count(changes.begin(), changes.end(), aspect));
    }

    std::vector<PodAspect> changes;
    std::vector<PodControl> focus;
    int closes = 0;
    Lines sent;
    Lines received;
    std::function<void(PodAspect)> onChanged;
    std::function<void()> onClose;

private:
    Lines& column(TranscriptSide side) { return side == TranscriptSide::Sent ? sent : received; }
};

// The line the session's uploads go over in these tests: a scripted Pod on a fake clock. Every
// upload of a sequence meets a Pod of its own (NewPod), as a real Pod starts each upload afresh.
struct ScriptedLine
{
    explicit ScriptedLine(Transcript& transcript) : link(clock, transcript) { NewPod(); }

    void NewPod()
    {
        pod.emplace(link);
        ++pods;
        if (configure)
            configure(*pod, pods);
        pod->onText = [this](const std::string& text) {
            if (onText)
                onText(text);
        };
    }

    UploadRoute Route()
    {
        return {&link, &clock, [this] { link.Idle(); }, [this] { return connected; }};
    }

    // The start commands sent, in order.
    Lines Starts() const
    {
        Lines starts;
        for (const std::string& text : link.SentTexts()) {
            if (text == "/1800" || text == "/0000")
                starts.push_back(text);
        }
        return starts;
    }

    FakeClock clock;
    ScriptedLink link;
    std::optional<ScriptedPod> pod;
    // Pods met so far (the upload under way is the last).
    int pods = 0;
    // Sets up each new Pod; `number` counts from 1.
    std::function<void(ScriptedPod& pod, int number)> configure;
    // Sees every text sent, before the Pod answers it.
    std::function<void(const std::string&)> onText;
    bool connected = true;
};

// Two 16-byte data records and the end record.
inline const Lines kFirmware = {":100000000102030405060708090A0B0C0D0E0F1068",
                                ":10001000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF78", ":00000001FF"};

class PodSessionTest : public ::testing::Test
{
protected:
    // The configuration is read from the test's own folder, never from drive P of the machine.
    std::string IniPath() const { return folder.Path() + "/Bootstrap.ini"; }

    PodSession& Open()
    {
        session = std::make_unique<PodSession>(view, PodSessionSetup{IniPath()});
        return *session;
    }

    // The session's uploads go over a scripted line from now on.
    ScriptedLine& Line()
    {
        if (!line) {
            line = std::make_unique<ScriptedLine>(session->Conversation());
            session->SetUploadRoute(line->Route());
        }
        return *line;
    }

    // A firmware file chosen with Select File.
    std::string ChooseFirmware(const std::string& name = "fw.hex")
    {
        const std::string path = folder.WriteFile(name, FirmwareText());
        services.fileAnswers.push_back(path);
        session->FileButtonClick();
        return path;
    }

    // Both bootstrap files chosen by hand, and the option checked.
    void ChooseBootstrap()
    {
        services.fileAnswers.push_back(folder.WriteFile("boot.hex", FirmwareText()));
        session->Button1Click();
        services.fileAnswers.push_back(folder.WriteFile("high.hex", FirmwareText()));
        session->Button2Click();
        ASSERT_TRUE(session->Control(PodControl::BootstrapCheck).enabled);
        session->BootstrapCheckClick(true);
    }

    // The bootstrap's steps 2 and 3 each meet a Pod that has just started (the one before
    // restarted into what it received).
    void NewPodForEachLaterStep()
    {
        view.onChanged = [this](PodAspect aspect) {
            const std::string& step = session->BootstrapStepText();
            if (aspect == PodAspect::BootstrapStep && !step.empty() && step != "Step 1/3")
                line->NewPod();
        };
    }

    static std::string FirmwareText()
    {
        std::string text;
        for (const std::string& line : kFirmware)
            text += line + "\r\n";
        return text;
    }

    FakeServices services;
    TempFolder folder;
    // Ports and drives are mapped in the test's own folder (on Linux), never the user's.
    ScopedVariable configHome{"XDG_CONFIG_HOME", folder.Path() + "/config"};
    // Before the session, which leaves it when it goes.
    PortArbiter arbiter;
    RecordingView view;
    std::unique_ptr<PodSession> session;
    std::unique_ptr<ScriptedLine> line;
};

} // namespace vandrel::test
