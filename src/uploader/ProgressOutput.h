#pragma once

#include "platform/EventLoop.h"
#include "uploader/StationMode.h"
#include "uploader/WorkerProtocol.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::uploader {

// One port's line on a terminal, redrawn in place: label, bootstrap step, upload bar and
// percentage, burn steps, phase, time.
struct ProgressLineParts
{
    std::string label;
    // The column the labels of all ports are padded to.
    std::size_t labelWidth = 0;
    std::string step;
    int percent = 0;
    int burn = 0;
    std::string phase;
    std::string time;
};

// The line, fitted into a terminal `width` columns wide (0: no limit): the bar and then the
// middle of the label give way; the percentage, the burn and the phase stay.
std::string ProgressLine(const ProgressLineParts& parts, std::size_t width);

// A port's result in a few words for the table: what happened, where the status only says how
// bad it was ("ok", "no connection", "checksum error", "killed by signal 9").
std::string ResultWords(const PortResult& result);

// Rows as a table: each column padded to its widest cell, two blanks apart, the columns
// `rightAligned` (numbers) aligned to the right; the last column is not padded.
std::string TableText(const std::vector<std::vector<std::string>>& rows,
                      const std::vector<std::size_t>& rightAligned = {});

// What a station's Pods on one port came to.
struct StationCounts
{
    std::string port;
    int programmed = 0;
    int failed = 0;
    // By the result table's words.
    std::map<std::string, int> failures;
    int worstStatus = 0;
};

// What the user sees while the ports are programmed and when they are done.
//
// On a terminal, one line per port, redrawn in place: the upload bar and its percentage, the
// burn steps of 122, the phase and the time so far. Otherwise, a plain line at each phase and
// every 10 % of the upload and of the burn. Quiet: nothing until the end. At the end, a table
// with one row per port, or with --json one JSON object per port and line. The messages of
// the outcomes go to standard error, with the port in front when there are several.
class ProgressOutput
{
public:
    enum class Style
    {
        Terminal,
        Lines,
        Quiet,
    };
    static Style StyleFor(bool quiet, bool json);

    // Redraws on `loop` (Terminal style).
    ProgressOutput(Style style, bool json, std::vector<std::string> labels, EventLoop& loop);
    ~ProgressOutput();

    ProgressOutput(const ProgressOutput&) = delete;
    ProgressOutput& operator=(const ProgressOutput&) = delete;

    // An event of a port's worker, other than its result (a warning goes to standard error).
    void PortEvent(std::size_t port, const Json& event);
    // The port's result has come: its message goes to standard error.
    void PortFinished(std::size_t port, const PortResult& result);
    // A line of the command's own on standard error.
    void Note(const std::string& text);
    // A line that a port's worker wrote on its standard error.
    void Relay(std::size_t port, const std::string& line);
    // At a station: a PASS or FAIL line for each Pod as it ends (coloured on a terminal), and
    // the counts per port at the end.
    void ShowStation(StationMode mode);
    void PodFinished(std::size_t port, const PortResult& result, int number);
    void PrintCounts(const std::vector<StationCounts>& counts);
    // The table shows what each Pod said of itself (--identify) instead of how it went.
    void ShowIdentities(bool shown) { identities_ = shown; }
    // The table, or the JSON objects, on standard output.
    void PrintResults(const std::vector<PortResult>& results);

private:
    struct PortState
    {
        std::string label;
        std::string device;
        std::string phase = "starting";
        int step = 0;
        int steps = 0;
        int percent = 0;
        int burn = 0;
        // Since the start, once the port's result has come.
        std::optional<std::int64_t> endedMs;
    };

    void line(std::size_t port, const std::string& text);
    void toStandardError(const std::string& text);
    std::string terminalLine(const PortState& port, std::size_t width) const;
    void draw();
    void erase();
    std::string prefix(std::size_t port) const;

    Style style_;
    bool json_;
    std::vector<PortState> ports_;
    std::size_t labelWidth_ = 0;
    // Since the command began.
    std::int64_t start_ = MonotonicMs();
    std::unique_ptr<EventTimer> redraw_;
    int drawnLines_ = 0;
    std::string lastFrame_;
    bool errorsToTerminal_ = false;
    bool identities_ = false;
    StationMode station_ = StationMode::None;
    bool colour_ = false;
};

} // namespace vandrel::uploader
