// The two links (polling, chunks, lines, capture, sending and draining) against a real serial
// line whose far end the test plays, on the core's own event loop: a pseudo-terminal on POSIX,
// a pair of COM ports joined under Wine (with-pty-pair.sh).

#include "CaseNames.h"
#include "LinkFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace vandrel {

using namespace std::string_literals;

struct LineRow
{
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string left;
};

class LineSplitting : public LinkTest, public ::testing::WithParamInterface<LineRow>
{};

const std::size_t kLongest = PolledLink::kLongestLine;

INSTANTIATE_TEST_SUITE_P(
    Link, LineSplitting,
    ::testing::Values(LineRow{"one chunk", {"PROGRAMMING\r"}, {"PROGRAMMING"}, ""},
                      LineRow{"across chunks", {"PROG", "RAM", "MING\r"}, {"PROGRAMMING"}, ""},
                      LineRow{"CR LF leaves the LF in front of the next line",
                              {"one\r\ntwo\r\n"},
                              {"one", "\ntwo"},
                              "\n"},
                      LineRow{"empty lines", {"\r\rx\r"}, {"", "", "x"}, ""},
                      LineRow{"NUL passes through", {"a\0b\r"s}, {"a\0b"s}, ""},
                      LineRow{"text without CR waits", {"abc\rdef"}, {"abc"}, "def"},
                      LineRow{"the longest line still ends at its CR",
                              {std::string(kLongest, 'a') + "\r"},
                              {std::string(kLongest, 'a')},
                              ""},
                      LineRow{"a longer line is cut into pieces of the longest",
                              {std::string(kLongest, 'a') + std::string(kLongest, 'b'),
                               std::string(100, 'c')},
                              {std::string(kLongest, 'a'), std::string(kLongest, 'b')},
                              std::string(100, 'c')}),
    test::RowName());

TEST_P(LineSplitting, AtCarriageReturns)
{
    const std::vector<std::string>& pieces = GetParam().pieces;
    const std::vector<std::string>& lines = GetParam().lines;
    const std::string& left = GetParam().left;

    PodLink link;
    std::string capture;
    link.capture = &capture;
    std::vector<std::string> received;
    link.onLine = [&](const std::string& line) { received.push_back(line); };
    EXPECT_TRUE(link.Connect(kPort));

    std::string all;
    for (const std::string& piece : pieces) {
        all += piece;
        far_->Write(piece);
        // Each piece becomes a chunk of its own: wait until it has been read.
        EXPECT_TRUE(waitFor([&] { return capture.size() == all.size(); }, 2000));
    }
    EXPECT_TRUE(waitFor([&] { return received.size() >= lines.size(); }, 2000));
    idle(80);
    EXPECT_EQ(received, lines);
    EXPECT_EQ(capture, all);
    // What is left over comes first in the next line.
    far_->Write("\r");
    EXPECT_TRUE(waitFor([&] { return received.size() == lines.size() + 1; }, 2000));
    EXPECT_EQ(received.back(), left);
}

TEST_F(LinkTest, CaptureGetsTextBeforeItsLinesAreDelivered)
{
    PodLink link;
    std::string capture;
    link.capture = &capture;
    std::vector<std::string> lines;
    std::string captureAtDelivery;
    link.onLine = [&](const std::string& line) {
        lines.push_back(line);
        captureAtDelivery = capture;
    };
    EXPECT_TRUE(link.Connect(kPort));

    far_->Write("no line end here");
    EXPECT_TRUE(waitFor([&] { return capture == "no line end here"; }, 2000));
    idle(150);
    EXPECT_TRUE(lines.empty());

    // The tick that collects a chunk delivers nothing; its lines come a tick later, by which
    // time the capture holds the whole chunk.
    far_->Write("\rmore");
    EXPECT_TRUE(waitFor([&] { return capture.size() > 16; }));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(waitFor([&] { return !lines.empty(); }, 2000));
    EXPECT_EQ(lines.front(), "no line end here"s);
    EXPECT_EQ(captureAtDelivery, "no line end here\rmore"s);
}

TEST_F(LinkTest, AFloodFillsTheCaptureOnlyToItsLimit)
{
    // An upload's capture during a flood: 1 MiB written as fast as the line takes it.
    std::string flood;
    for (int i = 0; flood.size() < 1024 * 1024; ++i)
        flood += "flood " + std::to_string(i) + "\r";
    flood += "end\r";
    PodLink link;
    std::string capture;
    link.capture = &capture;
    bool ended = false;
    link.onLine = [&](const std::string& line) { ended = ended || line == "end"; };
    EXPECT_TRUE(link.Connect(kPort));
    std::thread writer([&] { far_->Write(flood); });
    const bool allDelivered = waitFor([&] { return ended; }, 30000);
    writer.join();
    EXPECT_TRUE(allDelivered);

    // The reply's front is kept, up to the limit; the rest of the flood is not captured.
    EXPECT_EQ(capture.size(), PodLink::kCaptureLimit);
    EXPECT_TRUE(capture == flood.substr(0, PodLink::kCaptureLimit));
    // Once the engine has emptied it, the capture takes the next reply.
    capture.clear();
    far_->Write("(1234)");
    EXPECT_TRUE(waitFor([&] { return capture == "(1234)"; }, 2000));
}

TEST_F(LinkTest, AReadIsNotCutWithinFiveMilliseconds)
{
    // A Pod echo written in two parts a few milliseconds apart, as a real line can deliver it:
    // the read must wait for the quiet 5 ms and keep "0012" CR LF in one chunk.
    ChunkRecordingLink link;
    std::string capture;
    link.capture = &capture;
    EXPECT_TRUE(link.Connect(kPort));

    // The poll timer restarts when it collects a chunk. Each round starts its echo at a
    // different delay after the previous collection, so that some of the echoes straddle a tick.
    far_->Write("sync");
    EXPECT_TRUE(waitFor([&] { return capture.size() == 4; }));
    int checked = 0;
    for (int round = 0; round < 40; ++round) {
        link.chunks.clear();
        capture.clear();
        std::chrono::steady_clock::duration gap{};
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + round % 8));
            far_->Write("0012\r");
            const auto first = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            far_->Write("\n");
            gap = std::chrono::steady_clock::now() - first;
        });
        const bool complete = waitFor([&] { return capture.size() == 6; });
        writer.join();
        EXPECT_TRUE(complete);
        // On a loaded machine the writer may oversleep past the quiet time; a split is then
        // correct, so only rounds with a short gap count.
        if (gap < std::chrono::microseconds(4000)) {
            ++checked;
            EXPECT_EQ(link.chunks, std::vector<std::string>{"0012\r\n"});
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "The machine was too busy to write the two parts close enough together";
}

TEST_F(LinkTest, UndeliveredTextSurvivesDisconnect)
{
    PodLink link;
    std::string capture;
    link.capture = &capture;
    std::vector<std::string> lines;
    link.onLine = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(link.Connect(kPort));

    // Disconnect right after the chunk is collected, before a later tick can deliver it.
    far_->Write("first\rpart");
    EXPECT_TRUE(waitFor([&] { return !capture.empty(); }));
    link.Disconnect();
    EXPECT_TRUE(!link.IsConnected());
    EXPECT_TRUE(lines.empty());

    idle(100);
    EXPECT_TRUE(lines.empty());

    EXPECT_TRUE(link.Connect(kPort));
    far_->Write("ial\rnew\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 3; }, 2000));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "partial", "new"}));
}

TEST_F(LinkTest, ConnectWhileConnectedIsRefused)
{
    PodLink link;
    std::vector<std::string> lines;
    link.onLine = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(link.Connect(kPort));
    EXPECT_TRUE(!link.Connect(kPort));
    EXPECT_TRUE(link.ConnectErrorText().empty());
    EXPECT_TRUE(link.IsConnected());

    far_->Write("still here\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 1; }, 2000));
    EXPECT_EQ(lines.front(), "still here"s);
}

TEST_F(LinkTest, WritesGoOutInOrder)
{
    PodLink link;
    link.Send("lost"); // not connected: nothing goes out
    EXPECT_TRUE(link.Connect(kPort));
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string piece = std::to_string(i) + ",";
        link.Send(piece);
        expected += piece;
    }
    link.SendLine("end");
    expected += "end\r";

    std::string seen;
    EXPECT_TRUE(waitFor(
        [&] {
            seen += far_->ReadAvailable();
            return seen.size() >= expected.size();
        },
        2000));
    EXPECT_EQ(seen, expected);

    TerminalLink terminal;
    EXPECT_EQ(terminal.SendLine("x"), 0u);
    link.Disconnect();
    EXPECT_TRUE(terminal.Connect(kPort));
    EXPECT_EQ(terminal.SendLine(""), 1u);
    EXPECT_EQ(terminal.SendLine("AT"), 3u);
    EXPECT_EQ(far_->ReadAvailable(), "\rAT\r"s);
}

TEST_F(LinkTest, DrainingBeforeDisconnectLosesNothing)
{
    // What a window does when it closes during an upload: the last words go out before the
    // port is let go, although the line is slow to take them.
    std::string expected;
    for (int i = 0; expected.size() < 64 * 1024; ++i)
        expected += std::to_string(i) + ",";
    expected += '\x1b';
    PodLink link;
    EXPECT_TRUE(link.Connect(kPort));
    link.DrainOutput(); // nothing waits: returns at once
    link.Send(expected);
    EXPECT_TRUE(link.QueuedBytes() > 0);
    EXPECT_EQ(link.BytesWritten() + link.QueuedBytes(), std::uint64_t(expected.size()));

    // The far side reads at its own pace while the link waits.
    std::string seen;
    std::thread peer([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.size() < expected.size() && std::chrono::steady_clock::now() < giveUp) {
            seen += far_->Read(1024, 100);
        }
    });
    link.DrainOutput();
    const std::uint64_t queuedAfterDrain = link.QueuedBytes();
    link.Disconnect();
    peer.join();
    EXPECT_EQ(queuedAfterDrain, std::uint64_t(0));
    EXPECT_EQ(seen, expected);
}

TEST_F(LinkTest, ThrowingHandlerGetsTheSameLineAgain)
{
    PodLink link;
    std::vector<std::string> offered;
    link.onLine = [&](const std::string& line) {
        offered.push_back(line);
        if (offered.size() == 1)
            throw std::runtime_error("handler failed");
    };
    // While the error box is open the link goes on: its timer keeps ticking.
    bool deliveredWhileOpen = false;
    platform_->onMessage = [&](const MessageBoxRequest&) {
        deliveredWhileOpen = waitFor([&] { return offered.size() == 3; }, 2000);
    };
    EXPECT_TRUE(link.Connect(kPort));
    far_->Write("again\rnext\r");
    EXPECT_TRUE(waitFor([&] { return offered.size() == 3; }, 3000));
    EXPECT_TRUE(deliveredWhileOpen);
    EXPECT_EQ(offered, (std::vector<std::string>{"again", "again", "next"}));
    // The error went to the default error report, and the link went on.
    EXPECT_EQ(platform_->messages.size(), std::size_t(1));
    EXPECT_EQ(platform_->messages[0].caption, "Vandrel"s);
    EXPECT_EQ(platform_->messages[0].text, "handler failed."s);
    EXPECT_EQ(platform_->messages[0].icon, MessageIcon::Error);
    EXPECT_TRUE(link.IsConnected());
}

TEST_F(LinkTest, WholeTextModeDeliversEverythingAtOnce)
{
    TerminalLink terminal;
    terminal.lineMode = false;
    std::vector<std::string> texts;
    terminal.onLine = [&](const std::string& text) { texts.push_back(text); };
    EXPECT_TRUE(terminal.Connect(kPort));
    far_->Write("ab\rcd\r\nno end");
    EXPECT_TRUE(waitFor([&] { return !texts.empty(); }, 2000));
    idle(80);
    EXPECT_EQ(texts, std::vector<std::string>{"ab\rcd\r\nno end"});

    // A handler that throws is offered the same text again, with what came meanwhile.
    texts.clear();
    bool thrown = false;
    terminal.onLine = [&](const std::string& text) {
        texts.push_back(text);
        if (!std::exchange(thrown, true))
            throw std::runtime_error("not now");
    };
    far_->Write("again");
    EXPECT_TRUE(waitFor([&] { return texts.size() == 2; }, 2000));
    EXPECT_EQ(texts, (std::vector<std::string>{"again", "again"}));
    EXPECT_TRUE(waitFor([&] { return platform_->messages.size() == 1; }, 2000));
}

TEST_F(LinkTest, ContinuousStreamIsDeliveredWhileItFlows)
{
    // Lines paced at 11,520 characters a second: more than a 255-byte read per 25 ms tick, so
    // every tick collects a chunk. Text that has waited long enough is delivered all the same,
    // line by line, each line once; the unfinished line at the end still waits for its CR.
    constexpr int kBytesPerSecond = 11520;
    constexpr int kStreamMs = 600;
    std::string stream;
    for (int i = 0; stream.size() < std::size_t(kBytesPerSecond * kStreamMs / 1000); ++i)
        stream += "line " + std::to_string(i) + "\r";
    stream += "unfinished";

    PodLink link;
    std::string capture;
    link.capture = &capture;
    std::vector<std::string> lines;
    std::atomic<bool> writing{true};
    bool deliveredDuringStream = false;
    link.onLine = [&](const std::string& line) {
        if (lines.empty())
            deliveredDuringStream = writing;
        lines.push_back(line);
    };
    EXPECT_TRUE(link.Connect(kPort));

    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        std::size_t written = 0;
        while (written < stream.size()) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            const std::size_t due = std::min<std::size_t>(
                stream.size(), std::size_t(elapsed.count()) * kBytesPerSecond / 1000);
            far_->Write(std::string_view(stream).substr(written, due - written));
            written = due;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        writing = false;
    });
    const bool allCaptured = waitFor([&] { return capture.size() == stream.size(); }, 10000);
    writer.join();
    EXPECT_TRUE(allCaptured);
    EXPECT_EQ(capture, stream);
    EXPECT_TRUE(deliveredDuringStream);

    std::vector<std::string> expected;
    for (std::size_t from = 0, cr; (cr = stream.find('\r', from)) != std::string::npos;
         from = cr + 1)
        expected.push_back(stream.substr(from, cr - from));
    EXPECT_TRUE(waitFor([&] { return lines.size() >= expected.size(); }, 2000));
    idle(80);
    EXPECT_EQ(lines, expected);
}

TEST_F(LinkTest, AQuietLineCostsNoTicks)
{
    RecordingLoop& loop = platform_->loop_;
    PodLink link;
    std::vector<std::string> lines;
    link.onLine = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(link.Connect(kPort));
    far_->Write("first\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 1; }, 2000));

    // The tick that delivered the line found nothing more to do: the ticks stop until the line
    // speaks again (at 25 ms there would be a dozen of them here).
    const int runsBefore = loop.timerRuns;
    idle(300);
    EXPECT_LE(loop.timerRuns - runsBefore, 1) << loop.timerRuns;
    EXPECT_TRUE(link.IsConnected());

    // Input brings them back, on the beat of the tick that last collected a chunk.
    const std::size_t startsBefore = loop.starts.size();
    far_->Write("second\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 2; }, 2000));
    EXPECT_EQ(lines.back(), "second"s);
    EXPECT_TRUE(loop.starts.size() > startsBefore);
    const auto& origin = *std::find_if(
        loop.starts.rbegin() + static_cast<std::ptrdiff_t>(loop.starts.size() - startsBefore),
        loop.starts.rend(), [](const auto& start) { return start.firstMs == start.intervalMs; });
    const auto& resumed = loop.starts[startsBefore];
    EXPECT_EQ(resumed.intervalMs, PolledLink::kPollIntervalMs);
    EXPECT_TRUE(resumed.firstMs < PolledLink::kPollIntervalMs);
    // The two clock readings (the link's and this record's) may straddle a millisecond.
    const auto phase = (resumed.atMs + resumed.firstMs - origin.atMs) % PolledLink::kPollIntervalMs;
    EXPECT_TRUE(phase <= 1 || phase == PolledLink::kPollIntervalMs - 1) << phase;

    // A disconnect while resting, and a connect after it, work as ever.
    idle(100);
    link.Disconnect();
    EXPECT_TRUE(!link.IsConnected());
    EXPECT_TRUE(link.Connect(kPort));
    far_->Write("third\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 3; }, 2000));
}

} // namespace vandrel
