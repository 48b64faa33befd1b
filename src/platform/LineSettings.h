#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// How the transmitter of an RS-485 adapter is switched on while the program sends. Most
// adapters switch it by themselves (None). Others want a handshake line held while the bytes
// go out and released once the last one has left the line (Rts, Dtr: the program does it), or
// are UARTs whose Linux driver does it (Kernel: TIOCSRS485, RTS held while sending).
struct DirectionControl
{
    enum class Line
    {
        None,
        Rts,
        Dtr,
        Kernel,
    };

    Line line = Line::None;
    // The transmitter is on while the line is low (released) instead of high (asserted).
    bool invert = false;
    // Milliseconds between switching the transmitter on and the first byte, and between the
    // last byte having left and switching it off (as the kernel's struct serial_rs485 has them).
    int beforeMs = 0;
    int afterMs = 0;

    // The longest delay taken: a delay is there to let a driver chip settle, not to pause a
    // conversation whose replies are awaited in fractions of a second.
    static constexpr int kLongestDelayMs = 1000;

    friend bool operator==(const DirectionControl&, const DirectionControl&) = default;
};

// Whether the bytes an adapter hears of its own sending are taken off the input.
enum class EchoMode
{
    Off,
    Suppress,
};

// Everything about a port's line beyond its frame. Off by default: a port as the system has it.
struct LineSettings
{
    DirectionControl direction;
    EchoMode echo = EchoMode::Off;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Settings given for one connection (the uploader's options) that replace those of devices.ini,
// each on its own.
struct LineOverrides
{
    std::optional<DirectionControl> direction;
    std::optional<EchoMode> echo;

    LineSettings AppliedTo(LineSettings settings) const
    {
        if (direction)
            settings.direction = *direction;
        if (echo)
            settings.echo = *echo;
        return settings;
    }
};

// "none", "rts", "dtr" or "kernel", then any of ":invert", ":before=MS", ":after=MS" in any
// order (each once). Nothing when the text is not that; `error` then says what is wrong with
// it, e.g. "\"after=x\" is not a delay: after=MS with MS a whole number from 0 to 1000".
std::optional<DirectionControl> ParseDirection(std::string_view text, std::string* error);
// "off" or "suppress".
std::optional<EchoMode> ParseEcho(std::string_view text, std::string* error);

// The settings as ParseDirection and ParseEcho take them: "rts:invert:before=2", "suppress".
std::string DirectionText(const DirectionControl& direction);
std::string EchoText(EchoMode echo);
// What --list-ports shows: "direction rts:after=1, echo suppress"; empty for the defaults.
std::string LineSettingsText(const LineSettings& settings);

} // namespace vandrel
