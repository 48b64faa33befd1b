/*
 * Converts the line settings between their text form and their values. ParseDirection splits its
 * text at the colons, takes the line's name first and then the options in any order, and gives up
 * at the first part it cannot use, with a message that quotes it. DirectionText writes the same
 * form back, so its text for a parsed direction parses to an equal one. LineSettingsText joins
 * direction and echo into one description.
 */
#include "platform/LineSettings.h"

#include <charconv>

namespace vandrel {

namespace {

constexpr const char* kDirectionForm =
    "none, rts, dtr or kernel, then :invert, :before=MS, :after=MS";

// Returns false so that a caller can report and fail in one statement. `error` may be null when
// nobody wants the text.
bool fail(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
    return false;
}

// A delay's milliseconds, "after=5" for `name` "after".
bool parseDelay(std::string_view part, std::string_view name, int& value, std::string* error)
{
    // Skips the name and its "=": for "after=5" that is 5 + 1 characters, leaving "5". The caller
    // has checked that the part starts this way, so substr cannot throw.
    const std::string_view digits = part.substr(name.size() + 1);
    const char* end = digits.data() + digits.size();
    int parsed = 0;
    const auto [stop, problem] = std::from_chars(digits.data(), end, parsed);
    // from_chars stops at the first character that is no digit, so "5ms" is caught by stop != end.
    // It does take a minus sign, hence the check below 0, and a number too big for an int comes
    // back as a problem.
    if (digits.empty() || problem != std::errc() || stop != end || parsed < 0 ||
        parsed > DirectionControl::kLongestDelayMs)
        return fail(error, "\"" + std::string(part) + "\" is not a delay: " + std::string(name) +
                               "=MS with MS a whole number from 0 to " +
                               std::to_string(DirectionControl::kLongestDelayMs));
    // Written only after every check, so a bad delay leaves the caller's value as it was.
    value = parsed;
    return true;
}

} // namespace

std::optional<DirectionControl> ParseDirection(std::string_view text, std::string* error)
{
    DirectionControl direction;
    const std::size_t colon = text.find(':');
    // Without a colon the position is npos, and substr then takes the whole text.
    const std::string_view line = text.substr(0, colon);
    if (line == "none")
        direction.line = DirectionControl::Line::None;
    else if (line == "rts")
        direction.line = DirectionControl::Line::Rts;
    else if (line == "dtr")
        direction.line = DirectionControl::Line::Dtr;
    else if (line == "kernel")
        direction.line = DirectionControl::Line::Kernel;
    else {
        fail(error, "\"" + std::string(text) + "\" is no direction control: " + kDirectionForm);
        return std::nullopt;
    }
    if (colon == std::string_view::npos)
        return direction;
    // Even a bare "none:" is refused.
    if (direction.line == DirectionControl::Line::None) {
        fail(error, "\"" + std::string(text) + "\": none switches nothing, so it takes no :" +
                        std::string(text.substr(colon + 1)));
        return std::nullopt;
    }

    bool invertSeen = false;
    bool beforeSeen = false;
    bool afterSeen = false;
    std::string_view rest = text.substr(colon + 1);
    // Each round takes the part up to the next colon. A colon at the end leaves an empty part,
    // which matches no option, so "rts:" and "rts:invert:" are errors.
    while (true) {
        const std::size_t next = rest.find(':');
        const std::string_view part = rest.substr(0, next);
        bool* seen = nullptr;
        bool good = true;
        if (part == "invert") {
            seen = &invertSeen;
            direction.invert = true;
        } else if (part.starts_with("before=")) {
            seen = &beforeSeen;
            good = parseDelay(part, "before", direction.beforeMs, error);
        } else if (part.starts_with("after=")) {
            seen = &afterSeen;
            good = parseDelay(part, "after", direction.afterMs, error);
        } else {
            fail(error, "\"" + std::string(part) + "\" in \"" + std::string(text) +
                            "\" is none of invert, before=MS, after=MS");
            return std::nullopt;
        }
        if (!good)
            return std::nullopt;
        // Looked at after the part is parsed, so in "rts:after=1:after=x" the bad delay is
        // reported rather than the repeat. The value already overwritten does no harm, as the
        // whole direction is dropped.
        if (*seen) {
            fail(error, "\"" + std::string(text) + "\" gives " +
                            std::string(part.substr(0, part.find('='))) + " twice");
            return std::nullopt;
        }
        *seen = true;
        if (next == std::string_view::npos)
            break;
        rest = rest.substr(next + 1);
    }
    return direction;
}

std::optional<EchoMode> ParseEcho(std::string_view text, std::string* error)
{
    if (text == "off")
        return EchoMode::Off;
    if (text == "suppress")
        return EchoMode::Suppress;
    fail(error, "\"" + std::string(text) + "\" is no echo setting: off or suppress");
    return std::nullopt;
}

// Options come out in a fixed order and zero delays are left out: "rts:after=5:before=0:invert" is
// written as "rts:invert:after=5".
std::string DirectionText(const DirectionControl& direction)
{
    std::string text;
    switch (direction.line) {
    case DirectionControl::Line::None:
        return "none";
    case DirectionControl::Line::Rts:
        text = "rts";
        break;
    case DirectionControl::Line::Dtr:
        text = "dtr";
        break;
    case DirectionControl::Line::Kernel:
        text = "kernel";
        break;
    }
    if (direction.invert)
        text += ":invert";
    if (direction.beforeMs != 0)
        text += ":before=" + std::to_string(direction.beforeMs);
    if (direction.afterMs != 0)
        text += ":after=" + std::to_string(direction.afterMs);
    return text;
}

std::string EchoText(EchoMode echo)
{
    return echo == EchoMode::Suppress ? "suppress" : "off";
}

// Names only what differs from the defaults, as in "direction rts, echo suppress"; the text is
// empty when there is neither direction control nor echo suppression.
std::string LineSettingsText(const LineSettings& settings)
{
    std::string text;
    if (settings.direction.line != DirectionControl::Line::None)
        text = "direction " + DirectionText(settings.direction);
    if (settings.echo != EchoMode::Off)
        text += (text.empty() ? "" : ", ") + std::string("echo ") + EchoText(settings.echo);
    return text;
}

} // namespace vandrel
