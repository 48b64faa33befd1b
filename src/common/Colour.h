#pragma once

#include <cstdint>

namespace vandrel {

// A colour as the program passes it around: red in the lowest byte, then green, then blue.
using Colour = std::uint32_t;

constexpr Colour Rgb(unsigned red, unsigned green, unsigned blue)
{
    return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16;
}
constexpr unsigned RedOf(Colour c)
{
    return c & 0xFF;
}
constexpr unsigned GreenOf(Colour c)
{
    return c >> 8 & 0xFF;
}
constexpr unsigned BlueOf(Colour c)
{
    return c >> 16 & 0xFF;
}

inline constexpr Colour kRed = Rgb(255, 0, 0);
inline constexpr Colour kLime = Rgb(0, 255, 0);
inline constexpr Colour kBlue = Rgb(0, 0, 255);
inline constexpr Colour kBlack = Rgb(0, 0, 0);

} // namespace vandrel
