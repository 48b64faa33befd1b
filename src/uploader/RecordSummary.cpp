/*
 * Reads production record files, one JSON object per line, and prints counts per firmware and
 * port. Lines stream through a callback that parses each one and adds it to two tallies, the
 * port's own and the firmware's total. Nothing goes to standard output until every file has been
 * read, so a file that cannot be read ends the run with a message and no partial result. Tallies
 * are shared across the files, which therefore add up to one summary.
 */
#include "uploader/RecordSummary.h"

#include "common/ByteText.h"
#include "uploader/ExitStatus.h"
#include "uploader/ProgressOutput.h"
#include "uploader/WorkerProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#ifdef _WIN32
#include "platform/WideText_win32.h"
#endif

namespace vandrel::uploader {

namespace {

// Each line of the file, read a piece at a time: a record grows with every Pod, well past what
// the program reads whole. False with `error` set when the file cannot be read.
bool forEachLine(const std::string& path, const std::function<void(std::string_view)>& take,
                 std::string& error)
{
#ifdef _WIN32
    std::FILE* opened = ::_wfopen(Widened(path).c_str(), L"rb");
#else
    std::FILE* opened = std::fopen(path.c_str(), "rb");
#endif
    if (!opened) {
        error = std::strerror(errno);
        return false;
    }
    // Closes the file on each way out, the early return on a read error included.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, &std::fclose);
    std::string pending;
    char chunk[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        // Text after the last newline stays in pending for the next chunk: "ab\ncd" followed by
        // "ef\n" gives "ab", then "cdef".
        pending.append(chunk, got);
        std::size_t start = 0;
        for (std::size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', start)) {
            // The view points into pending, which changes after the loop, so the callback must
            // copy whatever it keeps.
            take(std::string_view(pending).substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
    if (std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    // A last line without a newline is still handed over; the callback decides whether it is a
    // record.
    if (!pending.empty())
        take(pending);
    return true;
}

// Running totals for one table row. Times of programmed Pods are all kept, because a median cannot
// be updated from counts alone.
struct Tally
{
    int programmed = 0;
    int failed = 0;
    std::map<std::string, int> failures;
    std::string first;
    std::string last;
    std::vector<std::int64_t> programmedMs;

    void add(const Json& record, const std::string& words)
    {
        const int status = record.value("status", 0);
        // A warning burned the image all the same.
        if (status == ExitStatus::Success || status == ExitStatus::Warning) {
            ++programmed;
            programmedMs.push_back(record.value("elapsedMs", std::int64_t{0}));
        } else {
            ++failed;
            ++failures[words];
        }
        // Start times are compared as text, so first and last are right only for a format whose
        // text order is its time order. An empty one sorts before everything, hence the check
        // before it could become first.
        const std::string started = record.value("startedAt", std::string());
        if (!started.empty() && (first.empty() || started < first))
            first = started;
        if (started > last)
            last = started;
    }

    std::optional<std::int64_t> medianMs() const
    {
        if (programmedMs.empty())
            return std::nullopt;
        // Sorts a copy, as the method is const. Four times 1000, 2000, 4000, 9000 give middle 2
        // and (2000 + 4000) / 2 = 3000; three times give the one at index 1.
        std::vector<std::int64_t> sorted = programmedMs;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

    std::string failureText() const
    {
        std::string text;
        for (const auto& [words, count] : failures)
            text += (text.empty() ? "" : ", ") + words + " " + std::to_string(count);
        return text.empty() ? "-" : text;
    }
};

// The words the result table gives a record's result ("no program mode", "checksum error").
std::string wordsOf(const Json& record)
{
    Json event = record;
    // The record is copied and marked as a result event so that the worker protocol's decoder can
    // be used on it. If decoding yields nothing, the record's own "result" text serves, or
    // "unknown".
    event[Event::Key] = Event::Result;
    const std::optional<PortResult> result = DecodeResult(event);
    return result ? ResultWords(*result) : record.value("result", std::string("unknown"));
}

std::string seconds(std::optional<std::int64_t> ms)
{
    if (!ms)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(*ms) / 1000.0);
    return text;
}

} // namespace

int RunSummary(const std::vector<std::string>& files, bool json)
{
    // Per firmware, per port ("" for all ports of that firmware), in the order of their hashes
    // and ports.
    std::map<std::string, std::map<std::string, Tally>> tallies;
    std::size_t unreadable = 0;
    for (const std::string& path : files) {
        std::string error;
        const bool read = forEachLine(
            path,
            [&](std::string_view line) {
                // With exceptions off, malformed text gives a discarded value, which is not an
                // object and so fails the next check.
                const Json record = Json::parse(line, nullptr, false);
                if (!record.is_object() || !record.contains("port") || !record.contains("status")) {
                    unreadable += line.empty() ? 0 : 1;
                    return;
                }
                // Records that name no firmware hash are grouped under "-".
                const std::string sha256 =
                    record.value("firmware", Json::object()).value("sha256", std::string("-"));
                const std::string words = wordsOf(record);
                // The empty key sorts before any port name, so a firmware's total row precedes its
                // ports.
                tallies[sha256][""].add(record, words);
                tallies[sha256][record.value("port", std::string())].add(record, words);
            },
            error);
        if (!read) {
            std::fprintf(stderr, "vandrel-upload: cannot read the record %s: %s\n",
                         PrintableText(path).c_str(), error.c_str());
            return ExitStatus::FileProblem;
        }
    }
    if (unreadable > 0)
        std::fprintf(stderr, "vandrel-upload: %zu line%s that %s no record skipped\n", unreadable,
                     unreadable == 1 ? "" : "s", unreadable == 1 ? "is" : "are");

    std::vector<std::vector<std::string>> rows = {
        {"FIRMWARE", "PORT", "PROGRAMMED", "FAILED", "FIRST", "LAST", "MEDIAN", "FAILURES"}};
    for (const auto& [sha256, ports] : tallies) {
        for (const auto& [port, tally] : ports) {
            if (json) {
                // The total row has a null port, and a row with nothing programmed a null median.
                Json row = {{"sha256", sha256},
                            {"port", port.empty() ? Json() : Json(port)},
                            {"programmed", tally.programmed},
                            {"failed", tally.failed},
                            {"failures", tally.failures},
                            {"first", tally.first},
                            {"last", tally.last},
                            {"medianMs", tally.medianMs() ? Json(*tally.medianMs()) : Json()}};
                std::printf("%s\n",
                            row.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
                continue;
            }
            // The hash's first 16 digits tell images apart; --json gives it whole.
            rows.push_back({sha256.substr(0, 16), port.empty() ? "(all)" : PrintableText(port),
                            std::to_string(tally.programmed), std::to_string(tally.failed),
                            tally.first, tally.last, seconds(tally.medianMs()),
                            tally.failureText()});
        }
    }
    // Columns count from zero: 2 and 3 are PROGRAMMED and FAILED. Without records, the table is
    // just its header.
    if (!json)
        std::fputs(TableText(rows, {2, 3}).c_str(), stdout);
    std::fflush(stdout);
    return ExitStatus::Success;
}

} // namespace vandrel::uploader
